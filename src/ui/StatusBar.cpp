/*
 * Keeps a window's status bar up to date with a simulated world. StatusLine's constructor adds the
 * labels and gives speed and zoom their starting text; after that the caller drives it, and each
 * Show counts the world afresh. Speed alone needs memory between calls: a clock, and the step
 * count at the moment it was last started.
 */
#include "StatusBar.h"

#include <QLabel>
#include <QStatusBar>
#include <algorithm>

#include "bot/Prey.h"
#include "world/World.h"

namespace {

// How long a command's message stays.
constexpr int kMessageMs = 8000;

QLabel* AddField(QStatusBar* bar, const char* name, const QString& tip) {
  auto* label = new QLabel(bar);
  label->setObjectName(QString::fromLatin1(name));
  label->setToolTip(tip);
  // Permanent widgets are not covered by the temporary messages that Say shows.
  bar->addPermanentWidget(label);
  return label;
}

}  // namespace

WorldCounts CountWorld(const World& world) {
  WorldCounts c;
  for (const auto& thing : world.Things()) {
    switch (thing->Type()) {
      case ttBot:
        ++c.bots;
        // A member counts as a bot too, so this number is a part of bots and not an addition to
        // it.
        if (thing->swarm_state == ssInSwarm) ++c.bots_in_swarms;
        break;
      case ttAdversary: ++c.adversaries; break;
      case ttBattery: ++c.energy_sources; break;
      case ttPLine: ++c.wires; break;
      default: break;
    }
  }
  return c;
}

StatusLine::StatusLine(QStatusBar* bar) : QObject(bar), bar_(bar) {
  bar->setObjectName(QStringLiteral("StatusBar"));
  tick_label = AddField(bar, "StatusTick", QStringLiteral("Timer iterations so far"));
  things_label = AddField(bar, "StatusThings",
                          QStringLiteral("Things on the field: bots, adversaries, energy sources, sky wires"));
  swarms_label = AddField(bar, "StatusSwarms", QStringLiteral("Bots that are members of a swarm"));
  speed_label = AddField(bar, "StatusSpeed", QStringLiteral("World steps per second, over the last second"));
  zoom_label = AddField(bar, "StatusZoom", QStringLiteral("Zoom of the view"));
  speed_label->setText(QStringLiteral("0 steps/s"));
  SetZoomShown(1.0);
}

void StatusLine::Show(const World& world) {
  // Before the first tick the counter still holds its start value.
  tick_label->setText(world.tick == 0xFFFFFFFFu ? QStringLiteral("Tick \u2013")
                                                : QStringLiteral("Tick %1").arg(world.tick));
  const WorldCounts c = CountWorld(world);
  things_label->setText(QStringLiteral("Bots %1  Adv. %2  NRG %3  Wires %4")
                            .arg(c.bots)
                            .arg(c.adversaries)
                            .arg(c.energy_sources)
                            .arg(c.wires));
  swarms_label->setText(QStringLiteral("In swarms %1").arg(c.bots_in_swarms));
  // The first call has nothing to compare with: it only starts the clock and notes the step count.
  if (!measuring_) {
    measuring_ = true;
    since_.start();
    steps_at_ = world.step_count;
    return;
  }
  const qint64 ms = since_.elapsed();
  // Earlier calls leave the label and the starting point alone, so steps go on adding up until a
  // full second has passed.
  if (ms < 1000) return;
  // Dividing by the time really elapsed allows for late calls: 90 steps in 1500 ms give 60
  // steps/s. A step count lower than the remembered one would give a negative rate, which is shown
  // as 0.
  const double per_second = (world.step_count - steps_at_) * 1000.0 / static_cast<double>(ms);
  speed_label->setText(QStringLiteral("%1 steps/s").arg(std::max(0.0, per_second), 0, 'f', 0));
  since_.restart();
  steps_at_ = world.step_count;
}

void StatusLine::Say(const QString& message) { bar_->showMessage(message, kMessageMs); }

void StatusLine::SetZoomShown(double zoom) {
  zoom_label->setText(QStringLiteral("%1 %").arg(zoom * 100.0, 0, 'f', 0));
}
