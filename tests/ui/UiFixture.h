#pragma once
// A main window on the offscreen platform, writing into a folder of its own,
// with its timer stopped so that only the test advances the world.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "TempDir.h"
#include "mainFormCode.h"

// Readable failures for Qt strings.
inline void PrintTo(const QString& s, std::ostream* out) { *out << '"' << s.toStdString() << '"'; }

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TFormMain>(dir.path());
    form->Timer1->stop();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Start from an empty field; start-up placed its ten energy sources.
    world().ClearAll();
  }
  void TearDown() override { form.reset(); }

  World& world() { return form->world(); }
  QWidget* image() { return form->Image1; }
  void Press(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mousePress(image(), button, Qt::NoModifier, QPoint(x, y));
    QTest::mouseRelease(image(), button, Qt::NoModifier, QPoint(x, y));
  }
  void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  TempDir dir;
  std::unique_ptr<TFormMain> form;
};
