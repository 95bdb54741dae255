// File > "Save World…" and "Open World…": the whole world and the window's
// switches come back; a refused file changes nothing.

#include <QMenu>
#include <QMenuBar>

#include "UiFixture.h"
#include "bot/Prey.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "world/Checkpoint.h"

namespace {

std::string State(const World& world) { return CheckpointText(world, CheckpointInfo{}); }

}  // namespace

TEST_F(MainWindowTest, SavedWorldOpensWithItsSwitches) {
  QMenu* menu = form->findChild<QMenu*>("MenuFile");
  ASSERT_NE(menu, nullptr);
  QStringList captions;
  for (QAction* a : menu->actions()) captions << a->text();
  EXPECT_TRUE(captions.contains(QStringLiteral("Save World\u2026")));
  EXPECT_TRUE(captions.contains(QStringLiteral("Open World\u2026")));

  world().Emplace<CPrey>(CVector2D(100, 100), kBotRadius, 0.0);
  world().Emplace<CPrey>(CVector2D(130, 100), kBotRadius, 0.0);
  world().Emplace<CHunter>(CVector2D(40, 100), kHunterRadius, 0.0);
  world().Emplace<CPowerLine>(CVector2D(300, 0), kPowerLineRadius, kPi * 0.5);
  Click(form->CheckBoxAutoPopPrey);
  Click(form->CheckBoxDrawSonar);
  Click(form->CRButton);
  for (int i = 0; i < 30; ++i) form->Timer1Timer();
  Click(form->SpeedButtonRun);  // paused
  const std::string saved = State(world());
  ASSERT_EQ(form->SaveWorld(dir / "w.checkpoint"), std::nullopt);

  // Everything changed, then the file opened again.
  Click(form->ButtonClearAll);
  Click(form->SpeedButtonRun);
  Click(form->CheckBoxAutoPopPrey);
  Click(form->CheckBoxDrawSonar);
  Click(form->CheckBoxDrawFaster);
  Click(form->PBRButton);
  for (int i = 0; i < 5; ++i) form->Timer1Timer();
  form->selected_index = 0;
  ASSERT_EQ(form->OpenWorld(dir / "w.checkpoint"), std::nullopt);
  EXPECT_EQ(State(world()), saved);
  EXPECT_EQ(form->selected_index, -1);
  EXPECT_FALSE(form->SpeedButtonRun->isChecked());
  EXPECT_TRUE(form->CheckBoxAutoPopPrey->isChecked());
  EXPECT_FALSE(form->CheckBoxDrawSonar->isChecked());
  EXPECT_FALSE(form->CheckBoxDrawFaster->isChecked());
  EXPECT_TRUE(form->CRButton->isChecked());
  EXPECT_FALSE(form->PBRButton->isChecked());
  const DriverControls& c = form->driver().controls;
  EXPECT_FALSE(c.run);
  EXPECT_TRUE(c.auto_pop_bots);
  EXPECT_FALSE(c.faster);
  // And the window runs it.
  Click(form->SpeedButtonRun);
  for (int i = 0; i < 5; ++i) form->Timer1Timer();
  EXPECT_EQ(world().step_count, 35);
}

TEST_F(MainWindowTest, RefusedWorldFileChangesNothing) {
  world().Emplace<CPrey>(CVector2D(100, 100), kBotRadius, 0.0);
  form->Timer1Timer();
  ASSERT_EQ(form->SaveWorld(dir / "w.checkpoint"), std::nullopt);
  const std::string good = ReadFile(dir / "w.checkpoint");
  WriteFile(dir / "cut.checkpoint", good.substr(0, good.size() / 2));
  WriteFile(dir / "foreign.checkpoint", "index\tid\n");
  const std::string before = State(world());
  for (const char* name : {"cut.checkpoint", "foreign.checkpoint", "missing.checkpoint"}) {
    const auto problem = form->OpenWorld(dir / name);
    ASSERT_TRUE(problem) << name;
    EXPECT_NE(problem->find(name), std::string::npos) << *problem;
    EXPECT_EQ(State(world()), before) << name;
  }
  EXPECT_NE(form->OpenWorld(dir / "foreign.checkpoint")->find("line 1: not a swarmfield checkpoint"),
            std::string::npos);
  EXPECT_NE(form->SaveWorld(dir / "no folder" / "w.checkpoint"), std::nullopt);
}

TEST_F(MainWindowTest, ARunnersWorldGoesOnOnItsSimulatedClock) {
  const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  ASSERT_EQ(form->OpenWorld(root / "fuzz/corpus/checkpoint_fuzz/busy_world"), std::nullopt);
  auto* sim = dynamic_cast<SimulatedClock*>(world().clock.get());
  ASSERT_NE(sim, nullptr);
  const std::uint64_t before = sim->Iterations();
  const std::uint32_t tick = world().tick;
  form->CheckBoxDrawFaster->setChecked(true);
  form->Timer1Timer();
  EXPECT_EQ(sim->Iterations(), before + 50);
  EXPECT_EQ(world().tick, tick + 50);
}
