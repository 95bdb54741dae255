#include "Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QMessageBox>
#include <QSpinBox>
#include <utility>

#include "base/OutputFile.h"

namespace {

FileAnswer& StandInAnswer() {
  static FileAnswer answer;
  return answer;
}

FailureSink& StandInFailures() {
  static FailureSink sink;
  return sink;
}

SizeAnswer& StandInSizes() {
  static SizeAnswer sizes;
  return sizes;
}

bool StandInActive() { return static_cast<bool>(StandInAnswer()) || static_cast<bool>(StandInFailures()); }

}  // namespace

// A dialog without the flag could open underneath a side window that stays on top, while being
// modal and blocking that window's input.
void KeepAboveSideWindows(QWidget* dialog) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != dialog && w->isVisible() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
      dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
      return;
    }
  }
}

QString AskFileName(const FileRequest& r) {
  if (StandInAnswer()) return StandInAnswer()(r);
  // A dialog of our own, not the static helpers: the flags must be set
  // before it shows.
  QFileDialog dialog(r.parent, r.caption, r.start, r.filter);
  dialog.setObjectName(QStringLiteral("FileDialog"));
  dialog.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(r.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  KeepAboveSideWindows(&dialog);
  // Cancelling gives an empty string, which callers must take as no choice.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

void ShowFailure(QWidget* parent, const QString& title, const QString& text) {
  if (StandInFailures()) {
    StandInFailures()(title, text);
    return;
  }
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("FailureBox"));
  KeepAboveSideWindows(&box);
  box.exec();
}

QString SaveFailureText(const QString& chosen, const QString& reason) {
  return chosen + QStringLiteral(": cannot be written (") +
         (reason.isEmpty() ? QStringLiteral("unknown reason") : reason) + u')';
}

QString SaveFailureText(const QString& chosen, const OutputFailure& failure) {
  const QString at = QString::fromStdString(failure.file);
  const QString why = QString::fromStdString(failure.reason);
  // The failure may name a path other than the chosen one, and the user knows only the chosen one,
  // so the message starts with that.
  if (at == chosen) return SaveFailureText(chosen, why);
  // The temporary file is made beside the chosen one and renamed over it:
  // a failure to make it is the folder's, unless something stands there.
  if (at == chosen + QStringLiteral(".tmp")) {
    // A reason such as "is a folder" describes what stands at the temporary path: for a.png the
    // text reads "a.png: cannot be written (a.png.tmp beside it is a folder)".
    if (failure.reason.rfind("is ", 0) == 0)
      return SaveFailureText(chosen, QStringLiteral("%1 beside it %2").arg(QFileInfo(at).fileName(), why));
    return SaveFailureText(chosen, why);
  }
  // Both arguments go in with one arg() call, so a "%2" inside the path is not replaced.
  return SaveFailureText(chosen, QStringLiteral("the folder %1: %2").arg(at, why));
}

std::optional<QSize> AskPictureSize(QWidget* parent, const QString& caption, QSize initial) {
  if (StandInSizes()) return StandInSizes()(initial);
  if (StandInActive()) return initial;
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("PictureSizeDialog"));
  dialog.setWindowTitle(caption);
  auto* form = new QFormLayout(&dialog);
  auto* width = new QSpinBox(&dialog);
  auto* height = new QSpinBox(&dialog);
  for (QSpinBox* box : {width, height}) box->setRange(16, 16384);
  width->setValue(initial.width());
  height->setValue(initial.height());
  width->setToolTip(QStringLiteral("Width of the picture in pixels"));
  height->setToolTip(QStringLiteral("Height of the picture in pixels"));
  form->addRow(QStringLiteral("Width"), width);
  form->addRow(QStringLiteral("Height"), height);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  KeepAboveSideWindows(&dialog);
  // No value means cancelled, unlike a size that was left unchanged.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return QSize(width->value(), height->value());
}

// Replaces all three functions, including with empty ones, which bring back the real dialogs.
DialogStandIn::DialogStandIn(FileAnswer answer, FailureSink failures, SizeAnswer sizes) {
  StandInAnswer() = std::move(answer);
  StandInFailures() = std::move(failures);
  StandInSizes() = std::move(sizes);
}

DialogStandIn::~DialogStandIn() {
  StandInAnswer() = nullptr;
  StandInFailures() = nullptr;
  StandInSizes() = nullptr;
}
