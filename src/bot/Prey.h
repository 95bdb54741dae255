#pragma once
// The bot ("Prey"): senses with its sonar ring, talks to its swarm by radio,
// decides by its learning table, pays for sensing and motion, reproduces when
// rich and dies when empty.

#include <memory>
#include <string>

#include "LearningFiles.h"
#include "sensing/Sensor1.h"
#include "world/Thing1.h"

// Handshake states.
enum SwarmState { ssInvite = 0, ssListen = 1, ssInvited = 2, ssAnswered = 3, ssInSwarm = 4 };
// Packet phases: the handshake, then heartbeats, then swarm messages.
enum SwarmPhase { phInvite = 0, phAnswer = 1, phAccept = 2, phConfirm = 3, phSwarm = 4 };
// Swarm messages (phase 4).
enum SwarmMessage {
  smAlert = 1,
  smFollow = 4,
  smEnergyRequest = 5,
  smEnergyFound = 6,
  smEnergyGift = 7,
};

inline constexpr double kBotRadius = 13.0;
// A bot that has just joined a swarm keeps formation before any leader has
// told it where. With no slot its target stays what the step made it: the
// adversary a mate reported (so it flees from the real threat), else the
// origin, as for slot 0 with no leader location yet.
inline constexpr int kNoFormationSlot = -1;

class CPrey : public CThing {
 public:
  CPrey(CVector2D at, double r, double h, World* w);
  ~CPrey() override;

  std::string Name() const override { return "Prey"; }
  int Color() const override { return color; }
  // The model's bot_initial_energy.
  double InitialEnergy() const override;
  double Temperature() const override { return temperature; }
  EThingType Type() const override { return ttBot; }
  void DrawSensors(DrawSurface& image) override;
  void DrawBody(DrawSurface& image) override;
  void Step() override;
  // Reproduction, above the model's reproduction_threshold.
  void EndStep() override;
  virtual void PerformBehavior();

  // The handshake, heartbeats and leadership of one step.
  void UpdateSwarm();
  // One step's decisions and moves.
  void DecideAndAct();

  std::unique_ptr<CSensorArray> sensor_array;
  int swarm_number = 0;
  bool leader = false;
  // Set by leaders' heartbeats and follow records. Until then heading 0,
  // used only by a newcomer standing within 5 of its target.
  double leader_heading = 0.0;
  int formation_slot = kNoFormationSlot;
  CVector2D leader_location;
  // The swarm file of the current leadership, open while it leads: a cache
  // of the file on disk, not part of the bot's state.
  SwarmFile swarm_file;

 private:
  // A packet stamped with this bot's id, location and the time.
  packet NewPacket() const;
  // One copy to each mate.
  void SendToMates(packet p);
  void HandleSwarmMessages(CVector2D& threat);
  void KeepFormation(CVector2D& target);
};

// The auto-population hook: with fewer bots listed than the model's
// bot_floor (seven by default), one new bot somewhere in a fixed 500 x 500
// area.
void AutoPopulateBot(World& world);
