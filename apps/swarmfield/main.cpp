// The desktop program: the main window, maximised, until it is closed.
// Every file it writes goes to the current directory.

#include <QApplication>

#include "mainFormCode.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InstallFontSubstitutes();
  TFormMain form_main(".");
  form_main.showMaximized();
  return QApplication::exec();
}
