// The desktop program: the main window, maximised, until it is closed.
// Every file it writes goes to the current directory.

#include <QApplication>
#include <QScreen>

#include "mainFormCode.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InstallFontSubstitutes();
  TFormMain form_main(".");
  // Maximised also where no window manager does it.
  form_main.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
  form_main.showMaximized();
  return QApplication::exec();
}
