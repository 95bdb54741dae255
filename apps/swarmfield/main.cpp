// The desktop program: the main window, maximised, until it is closed.
// Every file it writes goes to the current directory.

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <csignal>

#include "mainFormCode.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void RequestStop(int) { stop_requested = 1; }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InstallFontSubstitutes();
  TFormMain form_main(".");
  // Maximised also where no window manager does it.
  form_main.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
  form_main.showMaximized();

  // Ctrl+C or a termination request closes the window as a user would, so
  // the best bot is still saved and the learning folder pruned.
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  QTimer stop_watch;
  QObject::connect(&stop_watch, &QTimer::timeout, &form_main, [&form_main] {
    if (stop_requested) form_main.close();
  });
  stop_watch.start(100);
  return QApplication::exec();
}
