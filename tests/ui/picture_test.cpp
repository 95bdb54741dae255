// What the world view shows: bodies in their kinds' colours, the wire with
// its fixtures, the sonar while "Draw Sonar" is ticked, the selection.

#include "UiFixture.h"
#include "QPainterSurface.h"
#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "base/Colors.h"

namespace {

constexpr int kSonar = colors::clLime;

class PictureTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_GE(image()->width(), 800);
    // The field as the window leaves it below the panel, the menu and the
    // status bar: room for the things below.
    ASSERT_GE(image()->height(), 430);
    // Placed with the tools, so each lands at its press point.
    Place(form->SpeedButtonAddBot, 150, 250);
    Place(form->SpeedButtonAddHunter, 500, 250);
    Place(form->SpeedButtonAddBattery, 320, 380);
    Place(form->SpeedButtonAddBarrier, 700, 30);
    Click(form->SpeedButtonSelect);
  }
  void Place(QToolButton* tool, int x, int y) {
    Click(tool);
    Press(x, y);
  }
  // A fresh paint of the world view.
  QImage Grab() { return image()->grab().toImage(); }
  static int At(const QImage& picture, int x, int y) {
    return BgrFromColor(picture.pixelColor(x, y));
  }
  static int Count(const QImage& picture, int color, QRect area) {
    int n = 0;
    area = area.intersected(picture.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) n += At(picture, x, y) == color;
    return n;
  }
};

}  // namespace

TEST_F(PictureTest, BodiesShowTheirKindsColours) {
  const QImage picture = Grab();
  // Left of each centre, clear of the centred labels.
  EXPECT_EQ(At(picture, 150 - 10, 250), colors::clAqua) << "bot";
  EXPECT_EQ(At(picture, 500 - 16, 250), colors::clRed) << "adversary";
  EXPECT_EQ(At(picture, 320 - 8, 380), colors::clYellow) << "energy source";
  // Outlines with the black pen, 13 and 19 pixels out.
  EXPECT_EQ(At(picture, 150 - 13, 250), colors::clBlack);
  EXPECT_EQ(At(picture, 500 - 19, 250), colors::clBlack);
  EXPECT_EQ(At(picture, 320 - 11, 380), colors::clWhite);
  // The labels: ID text (black ink) on the body colour at the centre.
  EXPECT_GT(Count(picture, colors::clBlack, QRect(312, 370, 16, 20)), 0);
}

TEST_F(PictureTest, TheWireRunsDownTheFieldWithFixturesAtFixedHeights) {
  const QImage picture = Grab();
  for (int y : {1, 50, 200, picture.height() - 1}) {
    EXPECT_EQ(At(picture, 699, y), colors::clBlack) << y;
    EXPECT_EQ(At(picture, 700, y), colors::clBlack) << y;
    EXPECT_EQ(At(picture, 701, y), colors::clWhite) << y;
    EXPECT_EQ(At(picture, 697, y), colors::clWhite) << y;
  }
  EXPECT_EQ(At(picture, 699, 0), colors::clWhite) << "from the image's top within its panel";
  // Dampers of box, disc, box from y 100 to 130 and 400 to 430, clamp 260 … 270.
  for (int y : {105, 115, 125, 405, 415, 425}) EXPECT_EQ(At(picture, 703, y), colors::clSilver) << y;
  EXPECT_EQ(At(picture, 692, 265), colors::clSilver) << "the clamp is twice as wide";
  EXPECT_EQ(At(picture, 692, 115), colors::clWhite);
  EXPECT_EQ(At(picture, 703, 95), colors::clWhite);
  EXPECT_EQ(At(picture, 703, 200), colors::clWhite);

  // Wherever the wire's own point is, the fixtures stay put.
  const QRect column(685, 0, 30, picture.height());
  world().Things().back()->PlaceAt({700.0, 420.0});
  EXPECT_EQ(Grab().copy(column), picture.copy(column));
}

TEST_F(PictureTest, SonarFansShowOnlyWhileDrawSonarIsTicked) {
  const QRect around_bot(150 - 170, 250 - 170, 340, 340);
  const QRect around_adversary(500 - 170, 250 - 170, 340, 340);
  QImage picture = Grab();
  EXPECT_GT(Count(picture, kSonar, around_bot), 100);
  EXPECT_GT(Count(picture, kSonar, around_adversary), 100);
  EXPECT_EQ(At(picture, 150 + 40, 250), kSonar) << "the heading tick of a bot heading along +x";

  Click(form->CheckBoxDrawSonar);
  picture = Grab();
  EXPECT_EQ(Count(picture, kSonar, picture.rect()), 0);
  EXPECT_EQ(At(picture, 150 - 10, 250), colors::clAqua);

  Click(form->CheckBoxDrawSonar);
  EXPECT_GT(Count(Grab(), kSonar, around_bot), 100);
}

TEST_F(PictureTest, TheSelectionIsBracketedThreePixelsClear) {
  Press(320, 380);
  ASSERT_EQ(form->SelectedIndex(), 2);
  const QImage picture = Grab();
  // c = trunc(10 + 3) = 13, q = 6: brackets from (307, 367) to (333, 393).
  EXPECT_EQ(At(picture, 307, 380), colors::clBlue);
  EXPECT_EQ(At(picture, 333, 380), colors::clBlue);
  EXPECT_EQ(At(picture, 310, 367), colors::clBlue);
  EXPECT_EQ(At(picture, 330, 393), colors::clBlue);
  EXPECT_EQ(At(picture, 320, 367), colors::clWhite) << "open in the middle";
  EXPECT_EQ(Count(picture, colors::clBlue, picture.rect()), Count(picture, colors::clBlue, QRect(307, 367, 27, 27)));

  Press(900, 10);
  EXPECT_EQ(Count(Grab(), colors::clBlue, QRect(307, 367, 27, 27)), 0);
}

TEST_F(MainWindowTest, SwarmLinksJoinMutualMatesInRadioRange) {
  form->CheckBoxDrawSonar->setChecked(false);
  auto bot = [this](double x, double y) {
    return world().Emplace<CPrey>(CVector2D(x, y), 13.0, kPi / 2);
  };
  struct Case {
    double gap;
    bool mutual;
    bool linked;
  };
  const Case cases[] = {{149.0, true, true}, {150.0, true, false}, {100.0, false, false}};
  double y = 60.0;
  for (const Case& c : cases) {
    CThing* a = bot(100.0, y);
    CThing* b = bot(100.0 + c.gap, y);
    a->swarm_members = {b->id};
    if (c.mutual) b->swarm_members = {a->id};
    y += 120.0;
  }
  const QImage picture = image()->grab().toImage();
  y = 60.0;
  for (const Case& c : cases) {
    // Between the two labels, on the line joining the centres.
    const int x = TruncToInt(100.0 + c.gap * 0.6);
    EXPECT_EQ(BgrFromColor(picture.pixelColor(x, TruncToInt(y))),
              c.linked ? colors::clBlack : colors::clWhite)
        << c.gap;
    y += 120.0;
  }
}
