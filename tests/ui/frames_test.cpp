// The runner's film frames are the window's own picture of the field.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QImage>
#include <cstdlib>

#include "FieldPainter.h"
#include "QPainterSurface.h"
#include "TempDir.h"
#include "base/Colors.h"
#include "sim/Driver.h"
#include "sim/Scenario.h"

// Runs the batch program as a child process, repeats the same run here, and compares each written
// frame with a fresh painting, pixel for pixel. Clock, field size, scenario and step count must
// match the command line, or the two runs drift apart.
TEST(RunnerFrames, AFrameEqualsAPaintOfTheSameWorld) {
  TempDir dir;
  WriteFile(dir / "s.scn",
            "bot 100 100 0.5\nbot 120 110 2\nadversary 250 150 3\nnrg 150 120\nwire 300 0\n");
  const std::string command = "cd '" + dir.path().string() + "' && '" + SWARMFIELD_BATCH +
                              "' --no-progress --steps 30 --clock sim --no-initial-nrg --field 400x300"
                              " --scenario s.scn --out run --frames F --every 15";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The same run in this process, painted after step 15 and step 30.
  World world(1);
  // Stands for "--clock sim". The command names no seed, so the comparison relies on the world's
  // seed 1 giving the same run.
  world.UseClock(std::make_unique<SimulatedClock>());
  world.field_width = 400;
  world.field_height = 300;
  Driver driver(world, dir / "here", 400, 300);
  // Set before Construct(), to match "--no-initial-nrg".
  driver.place_initial_energy = false;
  driver.Construct();
  for (const ScenarioEntry& e : ReadScenario(dir / "s.scn")) PlaceScenarioEntry(driver, e);
  for (int frame = 1; frame <= 2; ++frame) {
    for (int i = 1; i <= 15; ++i) {
      // Fans are asked for just on the fifteenth step, the one whose result is painted.
      world.sense_fans = i == 15;
      world.SingleStep();
    }
    const QImage painted = FieldPicture(world);
    const std::string name = "frame-00000" + std::to_string(frame) + ".png";
    const QImage written(QString::fromStdString((dir / "F" / name).string()));
    ASSERT_FALSE(written.isNull()) << frame;
    EXPECT_EQ(written.size(), QSize(400, 300));
    EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32), painted) << frame;
    int sonar = 0;
    for (int y = 0; y < painted.height(); ++y)
      for (int x = 0; x < painted.width(); ++x)
        sonar += BgrFromColor(painted.pixelColor(x, y)) == colors::clLime;
    // Two pictures without sonar would also be equal, so this makes sure there was something to
    // compare.
    EXPECT_GT(sonar, 100) << "the fans are drawn, with their hits";
  }
  driver.Close();
  driver.Destroy();
}
