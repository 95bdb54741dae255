// One QApplication for the whole test run, made only when tests run, so
// listing the tests needs no platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

#include "FieldPainter.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "swarmfield_ui_tests";
    static char* argv[] = {name, nullptr};
    // No display needed; a platform chosen explicitly is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc, argv);
    // The fonts as the programs set them up, before any test paints or lays
    // out text: what a test compares must not depend on which ran first.
    InstallFontSubstitutes();
    // What the windows remember goes to a folder of this run, never to the
    // user's own settings; the programs the tests start get it too.
    settings_ = std::make_unique<QTemporaryDir>();
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope, settings_->path());
    qputenv("XDG_CONFIG_HOME", settings_->path().toLocal8Bit());
  }
  void TearDown() override {
    app_.reset();
    settings_.reset();
  }

 private:
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QTemporaryDir> settings_;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
