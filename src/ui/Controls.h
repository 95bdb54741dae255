#pragma once
// Small helpers that place the windows' controls as they were designed:
// named, captioned, at fixed positions within their parent.

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>
#include <string>

// Creates a control of type T in `parent` at (x, y) with size w x h.
template <class T>
T* PlaceControl(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* control = new T(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(x, y, w, h);
  return control;
}

// Places a window: (x, y) is where its frame's top-left corner goes, as the
// classic forms' Left and Top are; w x h is its client area.
void PlaceWindow(QWidget* window, int x, int y, int w, int h);

// Memo texts end their lines with CR LF; the text widgets want LF.
QString MemoText(const std::string& text);
void SetMemoText(QPlainTextEdit* memo, const std::string& text);

// A read-only memo with a vertical scroll bar.
QPlainTextEdit* PlaceMemo(QWidget* parent, const char* name, int x, int y, int w, int h,
                          bool read_only = true);
