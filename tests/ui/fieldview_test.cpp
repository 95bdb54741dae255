// The world of its own size and the view's zoom and pan: the world keeps
// its size and its things through any resize, the tools act at the world
// point under the cursor, and the picture painted and saved stays the world
// at 100 %.

#include <QAction>
#include <QLineEdit>
#include <QSignalSpy>
#include <QWheelEvent>
#include <cmath>
#include <functional>

#include "Dialogs.h"
#include "UiFixture.h"
#include "base/Colors.h"
#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "QPainterSurface.h"

namespace {

// The pan bounds and the mapping, without a window.
TEST(FieldViewGeometry, ZoomAndPanMapViewPixelsToWorldPoints) {
  struct Case {
    const char* what;
    QSize world, view;
    double zoom;
    QPointF about;   // the zoom keeps this view point's world point
    QPointF pan;     // then the picture moves this far
    QPointF click;
    CVector2D expected;
  } cases[] = {
      {"100 %", {2000, 1200}, {800, 400}, 1.0, {0, 0}, {0, 0}, {10, 20}, {10, 20}},
      {"200 % about the corner", {2000, 1200}, {800, 400}, 2.0, {0, 0}, {0, 0}, {100, 50}, {50, 25}},
      {"200 % about a point", {2000, 1200}, {800, 400}, 2.0, {400, 200}, {0, 0}, {400, 200}, {400, 200}},
      {"200 % then panned", {2000, 1200}, {800, 400}, 2.0, {0, 0}, {-200, -100}, {100, 50}, {150, 75}},
      {"50 %", {2000, 1200}, {800, 400}, 0.5, {0, 0}, {0, 0}, {100, 50}, {200, 100}},
      {"a pan past the world's edge stops there", {2000, 1200}, {800, 400}, 1.0, {0, 0}, {500, 300}, {0, 0},
       {0, 0}},
      {"and at the far edge", {2000, 1200}, {800, 400}, 1.0, {0, 0}, {-5000, -5000}, {0, 0}, {1200, 800}},
      {"a small world stays in the view", {400, 300}, {800, 400}, 1.0, {0, 0}, {500, 300}, {500, 100},
       {100, 0}},
      {"zoomed out below the view's size", {2000, 1200}, {800, 400}, 0.25, {400, 200}, {0, 0}, {0, 0},
       {-1200, -400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FieldView view;
    view.SetSizes(c.world, c.view);
    view.ZoomAbout(c.zoom, c.about);
    view.PanBy(c.pan);
    EXPECT_EQ(view.Zoom(), c.zoom);
    const CVector2D at = view.ToWorld(c.click);
    EXPECT_DOUBLE_EQ(at.x(), c.expected.x());
    EXPECT_DOUBLE_EQ(at.y(), c.expected.y());
    const QPointF back = view.ToView(at);
    EXPECT_NEAR(back.x(), c.click.x(), 1e-9);
    EXPECT_NEAR(back.y(), c.click.y(), 1e-9);
  }
}

TEST(FieldViewGeometry, StepsInAndOutComeBackToWholePixelsAt100Percent) {
  FieldView view;
  view.SetSizes({5439, 2766}, {1280, 650});
  view.PanBy({-333.3, -77.7});
  for (int i = 0; i < 7; ++i) view.ZoomAbout(view.Zoom() * FieldView::kZoomStep, {123.4, 56.7});
  for (int i = 0; i < 7; ++i) view.ZoomAbout(view.Zoom() / FieldView::kZoomStep, {123.4, 56.7});
  EXPECT_EQ(view.Zoom(), 1.0);
  EXPECT_EQ(view.Origin().x(), std::round(view.Origin().x()));
  EXPECT_EQ(view.Origin().y(), std::round(view.Origin().y()));
  // Fit shows all of it, centred; the zoom stays within its bounds.
  view.FitWorld();
  EXPECT_DOUBLE_EQ(view.Zoom(), 650.0 / 2766.0);
  EXPECT_LE(view.ToView({5439, 2766}).x(), 1280.0);
  EXPECT_NEAR(view.ToView({0, 0}).x() + view.ToView({5439, 2766}).x(), 1280.0, 1e-9);
  for (int i = 0; i < 100; ++i) view.ZoomAbout(view.Zoom() * 2, {0, 0});
  EXPECT_EQ(view.Zoom(), FieldView::kMaxZoom);
  for (int i = 0; i < 100; ++i) view.ZoomAbout(view.Zoom() / 2, {0, 0});
  EXPECT_EQ(view.Zoom(), FieldView::kMinZoom);
  // No room at all (a minimised window) leaves 100 % in the corner.
  view.SetSizes({5439, 2766}, {0, 0});
  view.FitWorld();
  EXPECT_TRUE(view.IsActualSizeAtCorner());
}

// The view's gestures, as the user makes them.
void Wheel(QWidget* w, QPoint at, int delta) {
  QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &event);
}

void Drag(QWidget* w, Qt::MouseButton button, QPoint from, QPoint to) {
  QTest::mousePress(w, button, Qt::NoModifier, from);
  QTest::mouseMove(w, (from + to) / 2);
  QTest::mouseMove(w, to);
  QTest::mouseRelease(w, button, Qt::NoModifier, to);
}

void SpaceDrag(QWidget* w, QPoint from, QPoint to) {
  QTest::keyPress(w, Qt::Key_Space);
  Drag(w, Qt::LeftButton, from, to);
  QTest::keyRelease(w, Qt::Key_Space);
}

// A window whose world is 2000 x 1200 whatever the window does, as
// `swarmfield --field 2000x1200` makes it.
class FixedWorldTest : public MainWindowTest {
 protected:
  void SetUp() override {
    form = std::make_unique<TFormMain>(dir.path(), nullptr, 1, ModelParameters(), QSize(2000, 1200));
    form->Timer1->stop();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    world().ClearAll();
  }
  std::string Saved(const char* name) {
    const auto file = dir / name;
    const auto problem = form->SaveWorld(file);
    EXPECT_FALSE(problem) << *problem;
    return ReadFile(file);
  }
  void Settle() {
    QTest::qWait(50);
    QCoreApplication::processEvents();
  }
};

}  // namespace

TEST_F(FixedWorldTest, TheWorldKeepsItsSizeAndItsThingsThroughAnyResize) {
  EXPECT_TRUE(form->FieldKeepsItsSize());
  EXPECT_EQ(world().field_width, 2000);
  EXPECT_EQ(world().field_height, 1200);
  // Far outside any window's field.
  form->CheckBoxAutoPopBatts->setChecked(false);
  world().Emplace<CPrey>(CVector2D(1900.5, 1100.25), kBotRadius, 0.5);
  world().Emplace<CHunter>(CVector2D(1500, 60), kHunterRadius, 1.0);
  world().Emplace<CBattery>(CVector2D(30, 1150), kBatteryRadius, 0.0);
  Click(form->SpeedButtonRun);  // paused: only the resizes happen
  const std::string before = Saved("before.checkpoint");
  form->showNormal();
  for (QSize size : {QSize(500, 300), QSize(300, 100), QSize(1200, 900), QSize(942, 592)}) {
    form->resize(size);
    Settle();
    EXPECT_EQ(world().field_width, 2000) << size.width();
    EXPECT_EQ(world().field_height, 1200) << size.width();
  }
  EXPECT_EQ(Saved("after.checkpoint"), before);
  // Stepped on in a window far smaller than the world: nothing is folded in.
  form->resize(500, 300);
  Settle();
  for (int i = 0; i < 16; ++i) world().SingleStep();
  EXPECT_GT(world().Things().front()->Location().x(), 1500.0);
}

TEST_F(FixedWorldTest, AnOpenedWorldKeepsItsSizeInAWindowThatFollowsTheWindow) {
  world().Emplace<CPrey>(CVector2D(1700, 900), kBotRadius, 0.5);
  Click(form->SpeedButtonRun);
  const std::string saved = Saved("w.checkpoint");
  // A fresh window, whose field follows it until the world is opened.
  form.reset();
  form = std::make_unique<TFormMain>(dir.path());
  form->Timer1->stop();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  EXPECT_FALSE(form->FieldKeepsItsSize());
  EXPECT_TRUE(form->findChild<QAction*>("ActionFollowWindow")->isChecked());
  ASSERT_FALSE(form->OpenWorld(dir / "w.checkpoint"));
  EXPECT_EQ(world().field_width, 2000);
  EXPECT_TRUE(form->FieldKeepsItsSize());
  EXPECT_TRUE(form->findChild<QAction*>("ActionKeepThisSize")->isChecked());
  const std::string opened = Saved("opened.checkpoint");
  form->showNormal();
  form->resize(400, 300);
  Settle();
  form->resize(1400, 1000);
  Settle();
  EXPECT_EQ(Saved("again.checkpoint"), opened);
  // The same things at the same places as the file it came from.
  for (const char* line : {"field 2000 1200\n", "window 2000 1200\n", "location 0x1.a9p+10 0x1.c2p+9\n"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << line;
    EXPECT_NE(opened.find(line), std::string::npos) << line;
  }
  // Back to following the window: the field takes the view's size.
  form->findChild<QAction*>("ActionFollowWindow")->trigger();
  EXPECT_FALSE(form->FieldKeepsItsSize());
  EXPECT_EQ(world().field_width, form->Image1->width());
  EXPECT_EQ(world().field_height, form->Image1->height());
}

TEST_F(MainWindowTest, KeepThisSizeHoldsTheFieldTheWindowHadThen) {
  form->showNormal();
  form->resize(900, 500);
  QTest::qWait(20);
  const QSize kept = form->Image1->size();
  EXPECT_EQ(world().field_width, kept.width());
  QAction* keep = form->findChild<QAction*>("ActionKeepThisSize");
  ASSERT_NE(keep, nullptr);
  EXPECT_FALSE(keep->isChecked());
  keep->trigger();
  EXPECT_TRUE(keep->isChecked());
  EXPECT_FALSE(form->findChild<QAction*>("ActionFollowWindow")->isChecked());
  form->resize(600, 300);
  QTest::qWait(20);
  EXPECT_EQ(world().field_width, kept.width());
  EXPECT_EQ(world().field_height, kept.height());
  EXPECT_EQ(form->Image1->bitmap.size(), kept) << "the picture is the world's";
  EXPECT_TRUE(form->findChild<QAction*>("ActionFieldSize")->text().startsWith(
      QStringLiteral("World %1 x %2").arg(kept.width()).arg(kept.height())));
}

// Each gesture, then a click with each tool: the thing lands, or is
// selected, at the world point under the cursor.
TEST_F(FixedWorldTest, ToolsActAtTheWorldPointUnderTheCursor) {
  form->CheckBoxAutoPopBatts->setChecked(false);
  struct Case {
    const char* what;
    std::function<void()> gesture;
    QPoint click;
    CVector2D expected;
  } cases[] = {
      {"100 %", [] {}, {100, 50}, {100, 50}},
      {"200 % about the corner", [&] { form->ZoomViewAbout(2.0, {0, 0}); }, {100, 50}, {50, 25}},
      {"two wheel notches in about (400, 200)", [&] { Wheel(image(), {400, 200}, 240); }, {525, 325},
       {480, 280}},
      {"200 %, dragged with the middle button",
       [&] {
         form->ZoomViewAbout(2.0, {0, 0});
         Drag(image(), Qt::MiddleButton, {500, 300}, {300, 200});
       },
       {100, 50}, {150, 75}},
      {"100 %, dragged with Space held", [&] { SpaceDrag(image(), {400, 300}, {100, 200}); }, {10, 10},
       {310, 110}},
      {"a wheel notch out about the corner", [&] { Wheel(image(), {0, 0}, -120); }, {100, 40}, {125, 50}},
  };
  const struct {
    QToolButton* tool;
    EThingType type;
  } tools[] = {{form->SpeedButtonAddBot, ttBot},
               {form->SpeedButtonAddBattery, ttBattery},
               {form->SpeedButtonAddHunter, ttAdversary},
               {form->SpeedButtonAddBarrier, ttPLine}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& t : tools) {
      world().ClearAll();
      form->Image1->view.Reset();
      c.gesture();
      Click(t.tool);
      Press(c.click.x(), c.click.y());
      ASSERT_EQ(world().Things().size(), 1u);
      EXPECT_EQ(world().Things().back()->Type(), t.type);
      EXPECT_EQ(world().Things().back()->Location(), c.expected);
    }
    // Select takes the thing under the cursor, not the one at the view pixel.
    world().ClearAll();
    form->Image1->view.Reset();
    c.gesture();
    const CThing* far = world().Emplace<CBattery>(c.expected + CVector2D(38, 0), kBatteryRadius, 0.0);
    // A decoy where the view pixel would be taken for the world point.
    const CVector2D pixel(c.click.x(), c.click.y());
    if ((pixel - c.expected).Length() > 80) world().Emplace<CBattery>(pixel, kBatteryRadius, 0.0);
    Click(form->SpeedButtonSelect);
    Press(c.click.x(), c.click.y());
    EXPECT_EQ(form->SelectedThing(), far);
  }
}

TEST_F(FixedWorldTest, TheViewShowsEachWorldPixelWhereTheToolsPutIt) {
  form->CheckBoxDrawSonar->setChecked(false);
  form->ActualSize();
  form->ZoomViewAbout(3.0, {0, 0});
  // Whole world pixels at 300 %: (70, 30) at the corner.
  Drag(image(), Qt::MiddleButton, {300, 300}, {90, 210});
  Click(form->SpeedButtonAddBot);
  Press(450, 240);
  const CVector2D at = world().Things().back()->Location();
  const QImage shown = image()->grab().toImage();
  const QImage& picture = form->Image1->bitmap;
  const FieldView& view = form->Image1->view;
  // The bot's body under the cursor, left of its centred label.
  EXPECT_EQ(BgrFromColor(shown.pixelColor(450 - 30, 240)), colors::clAqua);
  // Every view pixel shows the world pixel its centre falls in.
  int compared = 0;
  for (int y = 0; y < shown.height(); y += 7)
    for (int x = 0; x < shown.width(); x += 5) {
      const CVector2D w = view.ToWorld(QPointF(x + 0.5, y + 0.5));
      const int wx = TruncToInt(w.x()), wy = TruncToInt(w.y());
      if (!picture.rect().contains(wx, wy)) continue;
      ASSERT_EQ(shown.pixel(x, y), picture.pixel(wx, wy)) << x << "," << y;
      ++compared;
    }
  EXPECT_GT(compared, 1000);
  EXPECT_EQ(at, view.ToWorld(QPointF(450, 240)));
}

TEST_F(FixedWorldTest, SavePictureWritesTheWorldAt100PercentWhateverTheZoom) {
  form->CheckBoxDrawSonar->setChecked(false);
  world().Emplace<CPrey>(CVector2D(1800, 1000), kBotRadius, 0.0);
  world().Emplace<CHunter>(CVector2D(200, 150), kHunterRadius, 0.0);
  form->ZoomViewAbout(3.0, {500, 200});
  Drag(image(), Qt::MiddleButton, {300, 300}, {100, 200});
  form->RepaintWorld();
  QString answer = QString::fromStdString((dir / "field.png").string());
  std::vector<QString> failures;
  DialogStandIn stand_in{[&](const FileRequest&) { return answer; },
                         [&](const QString&, const QString& text) { failures.push_back(text); }};
  form->findChild<QAction*>("ActionSavePicture")->trigger();
  ASSERT_TRUE(failures.empty()) << failures[0].toStdString();
  const QImage saved = QImage(answer).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(saved.size(), QSize(2000, 1200));
  EXPECT_EQ(saved, FieldPicture(world()));
}

TEST_F(FixedWorldTest, ZoomAndPanDrawNoRandomNumbersAndAnnounceTheZoom) {
  // The sonar's paint draws random numbers; a look at the same world must not.
  ASSERT_TRUE(form->CheckBoxDrawSonar->isChecked());
  for (int x = 100; x < 1900; x += 300) world().Emplace<CPrey>(CVector2D(x, 300), kBotRadius, 0.0);
  form->RepaintWorld();
  const Random before = world().rng;
  QSignalSpy zooms(form.get(), &TFormMain::ZoomChanged);
  form->findChild<QAction*>("ActionActualSize")->trigger();
  Wheel(image(), {200, 200}, 120);
  Drag(image(), Qt::MiddleButton, {300, 300}, {100, 200});
  form->findChild<QAction*>("ActionZoomOut")->trigger();
  form->findChild<QAction*>("ActionFitWorld")->trigger();
  QTest::qWait(20);
  EXPECT_EQ(world().rng.Mod(1000000), Random(before).Mod(1000000));
  ASSERT_EQ(zooms.size(), 4) << "100 %, the wheel, out, fit; a pan is not a zoom";
  EXPECT_DOUBLE_EQ(zooms[0][0].toDouble(), 1.0);
  EXPECT_DOUBLE_EQ(zooms[1][0].toDouble(), FieldView::kZoomStep);
  EXPECT_DOUBLE_EQ(zooms.back()[0].toDouble(), form->Zoom());
  EXPECT_DOUBLE_EQ(form->Zoom(), std::min(form->Image1->width() / 2000.0, form->Image1->height() / 1200.0));
}

TEST_F(MainWindowTest, TheDefaultViewIs100PercentAndFollowsTheWindow) {
  EXPECT_FALSE(form->FieldKeepsItsSize());
  EXPECT_EQ(form->Zoom(), 1.0);
  EXPECT_TRUE(form->Image1->view.IsActualSizeAtCorner());
  // Zoomed in on a field that follows the window, the tools still hit.
  form->ZoomViewAbout(2.0, {0, 0});
  Click(form->SpeedButtonAddBot);
  Press(300, 200);
  EXPECT_EQ(world().Things().back()->Location(), CVector2D(150, 100));
  // And back at 100 %, the picture shown is the picture painted.
  form->findChild<QAction*>("ActionActualSize")->trigger();
  EXPECT_TRUE(form->Image1->view.IsActualSizeAtCorner());
  const QImage shown = image()->grab().toImage();
  EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
            form->Image1->bitmap.convertToFormat(QImage::Format_RGB32));
}

TEST_F(FixedWorldTest, AddSkywiresStandsTheWiresAcrossTheWorldNotTheWindow) {
  Click(form->ButtonManyBarriers);
  ASSERT_EQ(world().Things().size(), 2u);
  EXPECT_EQ(world().Things()[0]->Location(), CVector2D(666, 1200));
  EXPECT_EQ(world().Things()[1]->Location(), CVector2D(1332, 1200));
}

TEST_F(FixedWorldTest, SpaceHeldPansOnlyUntilTheViewLosesTheKeyboard) {
  form->ActualSize();
  Click(form->SpeedButtonAddBattery);
  image()->setFocus();
  QTest::keyPress(image(), Qt::Key_Space);
  const CVector2D origin = form->Image1->view.Origin();
  Drag(image(), Qt::LeftButton, {300, 300}, {200, 250});
  EXPECT_TRUE(world().Things().empty()) << "a pan places nothing";
  EXPECT_EQ(form->Image1->view.Origin(), origin + CVector2D(100, 50));
  // The release goes to another widget: the view forgets the key.
  form->EditTopPrey->setFocus();
  QCoreApplication::processEvents();
  QTest::keyRelease(form->EditTopPrey, Qt::Key_Space);
  Press(300, 300);
  EXPECT_EQ(world().Things().size(), 1u);
  EXPECT_EQ(form->Image1->view.Origin(), origin + CVector2D(100, 50));
}
