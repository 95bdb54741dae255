#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <utility>

namespace {

FileAnswer& StandInAnswer() {
  static FileAnswer answer;
  return answer;
}

FailureSink& StandInFailures() {
  static FailureSink sink;
  return sink;
}

}  // namespace

QString AskFileName(const FileRequest& r) {
  if (StandInAnswer()) return StandInAnswer()(r);
  return r.save ? QFileDialog::getSaveFileName(r.parent, r.caption, r.start, r.filter)
                : QFileDialog::getOpenFileName(r.parent, r.caption, r.start, r.filter);
}

void ShowFailure(QWidget* parent, const QString& title, const QString& text) {
  if (StandInFailures()) {
    StandInFailures()(title, text);
    return;
  }
  QMessageBox::warning(parent, title, text);
}

DialogStandIn::DialogStandIn(FileAnswer answer, FailureSink failures) {
  StandInAnswer() = std::move(answer);
  StandInFailures() = std::move(failures);
}

DialogStandIn::~DialogStandIn() {
  StandInAnswer() = nullptr;
  StandInFailures() = nullptr;
}
