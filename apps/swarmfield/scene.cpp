// The desktop program on a lively field, for the README's screenshot: bots
// and adversaries are populated, two sky wires stand, a bot is selected and
// the charts and features windows are open. It writes into a folder of its
// own, prints "ready" once the picture is worth taking and ends by itself.

#include <QApplication>
#include <QCheckBox>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <filesystem>

#include "charting1.h"
#include "environment/Hunter.h"
#include "feature.h"
#include "mainFormCode.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InstallFontSubstitutes();
  const std::filesystem::path out = argc > 1 ? argv[1] : ".";
  TFormMain form(out);
  form.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
  form.show();

  form.CheckBoxAutoPopPrey->click();
  form.CheckBoxAutoPopHunters->click();
  form.CheckBoxDrawFaster->click();
  form.ButtonManyBarriersClick();
  form.world().Emplace<CHunter>(CVector2D(900, 150), kHunterRadius, 2.0);

  QTimer::singleShot(2500, &form, [&form] {
    form.CheckBoxDrawFaster->click();
    for (std::size_t i = 0; i < form.world().Things().size(); ++i)
      if (form.world().Things()[i]->Type() == ttBot) {
        form.Select(form.world().Things()[i].get());
        break;
      }
    form.ButtonChartsClick();
    form.Form1->move(form.width() - form.Form1->width() - 8, form.height() - form.Form1->height() - 8);
    form.featureButtonClick();
    for (TfeatureForm* f : form.findChildren<TfeatureForm*>()) f->move(form.width() - f->width() - 8, 150);
  });
  QTimer::singleShot(5000, &form, [] {
    std::puts("ready");
    std::fflush(stdout);
  });
  QTimer::singleShot(30000, &app, &QApplication::quit);
  return QApplication::exec();
}
