#pragma once
// Where the windows ask the user for a file name or tell of a failure. The
// Qt dialogs are modal and wait for a person, so tests put their own answers
// in their place.

#include <QString>
#include <functional>

class QWidget;

struct FileRequest {
  QWidget* parent = nullptr;
  QString caption;
  // Folder, or a suggested path, to start in.
  QString start;
  // As QFileDialog takes it, e.g. "PNG pictures (*.png)".
  QString filter;
  bool save = false;
};

// The chosen path, or empty when the user cancelled.
QString AskFileName(const FileRequest& request);
// A modal warning with an OK button.
void ShowFailure(QWidget* parent, const QString& title, const QString& text);

// Replaces the dialogs until the returned guard goes; tests use it.
using FileAnswer = std::function<QString(const FileRequest&)>;
using FailureSink = std::function<void(const QString& title, const QString& text)>;
class DialogStandIn {
 public:
  DialogStandIn(FileAnswer answer, FailureSink failures);
  ~DialogStandIn();
  DialogStandIn(const DialogStandIn&) = delete;
  DialogStandIn& operator=(const DialogStandIn&) = delete;
};
