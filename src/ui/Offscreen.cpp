#include "Offscreen.h"

#include <QApplication>
#include <QByteArray>

void EnsureOffscreenApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  // No display is needed; a platform the user chose explicitly is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "swarmfield";
  static char* argv[] = {name, nullptr};
  // Lives until exit: Qt objects made later must not outlive it.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}
