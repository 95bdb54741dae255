#pragma once
// Where the windows ask the user for a file name or tell of a failure. The
// Qt dialogs are modal and wait for a person, so tests put their own answers
// in their place.

#include <QSize>
#include <QString>
#include <functional>
#include <optional>

struct OutputFailure;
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
// Every failed save says it in one form: the file the user chose, then why.
QString SaveFailureText(const QString& chosen, const QString& reason);
// The reason of a whole-file write's failure, told of the file the user
// chose: its folder or its temporary file only where they are in the way.
QString SaveFailureText(const QString& chosen, const OutputFailure& failure);
// A width and height for a picture, `initial` offered; empty when cancelled.
std::optional<QSize> AskPictureSize(QWidget* parent, const QString& caption, QSize initial);

// Dialogs and message boxes opened while a stay-on-top side window is up
// would open behind it: they stay on top too, and so open above it.
void KeepAboveSideWindows(QWidget* dialog);

// Replaces the dialogs until the returned guard goes; tests use it.
using FileAnswer = std::function<QString(const FileRequest&)>;
using FailureSink = std::function<void(const QString& title, const QString& text)>;
using SizeAnswer = std::function<std::optional<QSize>(QSize initial)>;
class DialogStandIn {
 public:
  // Without `sizes` the picture size asked is the one offered.
  DialogStandIn(FileAnswer answer, FailureSink failures, SizeAnswer sizes = nullptr);
  ~DialogStandIn();
  DialogStandIn(const DialogStandIn&) = delete;
  DialogStandIn& operator=(const DialogStandIn&) = delete;
};
