#include "Controls.h"

#include <QScrollBar>

void PlaceWindow(QWidget* window, int x, int y, int w, int h) {
  // move() places the frame; setGeometry() would put the client area there
  // and push the title bar above it, off the screen for a window at y 0.
  window->move(x, y);
  window->resize(w, h);
}

QString MemoText(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

void SetMemoText(QPlainTextEdit* memo, const std::string& text) {
  // Unchanged text is left alone, so scrolling and selection survive the
  // windows' regular refreshes.
  const QString s = MemoText(text);
  if (memo->toPlainText() == s) return;
  // New text scrolls back to the top; a reader keeps the place.
  QScrollBar* vertical = memo->verticalScrollBar();
  QScrollBar* horizontal = memo->horizontalScrollBar();
  const int v = vertical->value(), h = horizontal->value();
  memo->setPlainText(s);
  vertical->setValue(v);
  horizontal->setValue(h);
}

QPlainTextEdit* PlaceMemo(QWidget* parent, const char* name, int x, int y, int w, int h,
                          bool read_only) {
  auto* memo = PlaceControl<QPlainTextEdit>(parent, name, x, y, w, h);
  memo->setReadOnly(read_only);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  return memo;
}
