// File > "Save World…" and "Open World…": the whole world and the window's
// switches come back; a refused file changes nothing and is told.

#include <QAction>

#include "Dialogs.h"
#include "UiFixture.h"
#include "bot/Prey.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "sim/Checkpoint.h"

namespace {

std::string State(const World& world) { return CheckpointText(world, CheckpointInfo{}); }

class WorldFileTest : public MainWindowTest {
 protected:
  // Triggers a File command whose dialog answers `path`.
  void Trigger(const char* action, const std::filesystem::path& path) {
    answer = QString::fromStdString(path.string());
    QAction* a = form->findChild<QAction*>(action);
    // A failed ASSERT leaves only this helper, so the calling test still runs on after it.
    ASSERT_NE(a, nullptr) << action;
    a->trigger();
  }

  QString answer;
  std::vector<QString> failures;
  DialogStandIn stand_in{[this](const FileRequest&) { return answer; },
                         [this](const QString&, const QString& text) { failures.push_back(text); }};
};

}  // namespace

TEST_F(WorldFileTest, SavedWorldOpensWithItsSwitches) {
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
  Trigger("ActionSaveWorld", dir / "w.checkpoint");
  // The message is evaluated only when the assertion fails, so `failures[0]` is read only when the
  // list has an entry.
  ASSERT_TRUE(failures.empty()) << failures[0].toStdString();

  // Everything changed, then the file opened again.
  Click(form->ButtonClearAll);
  // A click toggles, so this one starts the paused run again and the next two undo the switches
  // that were saved.
  Click(form->SpeedButtonRun);
  Click(form->CheckBoxAutoPopPrey);
  Click(form->CheckBoxDrawSonar);
  Click(form->CheckBoxDrawFaster);
  Click(form->PBRButton);
  for (int i = 0; i < 5; ++i) form->Timer1Timer();
  // The selected thing belongs to the contents about to be replaced, so the selection must not
  // survive the opening.
  form->Select(world().Things().front().get());
  Trigger("ActionOpenWorld", dir / "w.checkpoint");
  ASSERT_TRUE(failures.empty()) << failures[0].toStdString();
  EXPECT_EQ(State(world()), saved);
  EXPECT_EQ(form->SelectedThing(), nullptr);
  EXPECT_FALSE(form->SpeedButtonRun->isChecked());
  EXPECT_TRUE(form->CheckBoxAutoPopPrey->isChecked());
  EXPECT_FALSE(form->CheckBoxDrawSonar->isChecked());
  EXPECT_FALSE(form->CheckBoxDrawFaster->isChecked());
  EXPECT_TRUE(form->CRButton->isChecked());
  EXPECT_FALSE(form->PBRButton->isChecked());
  // The driver's controls are checked apart from the buttons, since the buttons could look right
  // while the driver kept its old settings.
  const DriverControls& c = form->driver().controls;
  EXPECT_FALSE(c.run);
  EXPECT_TRUE(c.auto_pop_bots);
  EXPECT_FALSE(c.faster);
  // And the window runs it.
  Click(form->SpeedButtonRun);
  for (int i = 0; i < 5; ++i) form->Timer1Timer();
  // 30 steps before saving and 5 after opening; the steps run in between went away with the world
  // they changed.
  EXPECT_EQ(world().step_count, 35);
}

TEST_F(WorldFileTest, RefusedWorldFileChangesNothing) {
  world().Emplace<CPrey>(CVector2D(100, 100), kBotRadius, 0.0);
  form->Timer1Timer();
  ASSERT_EQ(form->SaveWorld(dir / "w.checkpoint"), std::nullopt);
  const std::string good = ReadFile(dir / "w.checkpoint");
  // The first half is still a good beginning, so a loader that applied data while reading would
  // leave the world altered.
  WriteFile(dir / "cut.checkpoint", good.substr(0, good.size() / 2));
  WriteFile(dir / "foreign.checkpoint", "index\tid\n");
  const std::string before = State(world());
  for (const char* name : {"cut.checkpoint", "foreign.checkpoint", "missing.checkpoint"}) {
    // Emptied for each file so that one message per refusal can be counted; after the loop the
    // list holds the missing file's message.
    failures.clear();
    Trigger("ActionOpenWorld", dir / name);
    ASSERT_EQ(failures.size(), 1u) << name;
    EXPECT_TRUE(failures[0].contains(QString::fromLatin1(name))) << failures[0].toStdString();
    EXPECT_EQ(State(world()), before) << name;
  }
  EXPECT_TRUE(failures[0].contains("No such file or directory")) << failures[0].toStdString();
  EXPECT_NE(form->OpenWorld(dir / "foreign.checkpoint")->find("line 1: not a swarmfield checkpoint"),
            std::string::npos);
  failures.clear();
  Trigger("ActionSaveWorld", dir / "no folder" / "w.checkpoint");
  EXPECT_EQ(failures.size(), 1u);
}

TEST_F(WorldFileTest, ARunnersWorldGoesOnOnItsSimulatedClock) {
  // Three parents lead from tests/ui/worldfile_test.cpp through tests/ui and tests to the source
  // root.
  const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  ASSERT_EQ(form->OpenWorld(root / "fuzz/corpus/checkpoint_fuzz/busy_world"), std::nullopt);
  auto* sim = dynamic_cast<SimulatedClock*>(world().clock.get());
  ASSERT_NE(sim, nullptr);
  const std::uint64_t before = sim->Iterations();
  const std::uint32_t tick = world().tick;
  form->CheckBoxDrawFaster->setChecked(true);
  form->Timer1Timer();
  // With the faster switch on, one timer call runs 50 iterations, and the clock and the tick
  // advance together.
  EXPECT_EQ(sim->Iterations(), before + 50);
  EXPECT_EQ(world().tick, tick + 50);
}

TEST_F(WorldFileTest, TheWindowTakesItsModelAndAnOpenedWorldBringsItsOwn) {
  ModelParameters model;
  model.initial_nrg = 3;
  model.nrg_initial_energy = 7.0;
  model.radio_range = 60;
  std::filesystem::create_directories(dir / "other");
  {
    TFormMain other(dir / "other", nullptr, 1, model);
    EXPECT_TRUE(other.world().model == model);
    ASSERT_EQ(other.world().Things().size(), 3u);
    for (const auto& t : other.world().Things()) EXPECT_EQ(t->energy, 7.0);
    WriteFile(dir / "m.checkpoint", CheckpointText(other.world(), CheckpointInfo{}));
  }
  // This window still has the default model, so the match at the end can come only from the opened
  // file.
  EXPECT_TRUE(world().model == ModelParameters{});
  Trigger("ActionOpenWorld", dir / "m.checkpoint");
  ASSERT_TRUE(failures.empty()) << failures[0].toStdString();
  EXPECT_TRUE(world().model == model);
}
