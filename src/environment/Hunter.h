#pragma once
// The adversary ("Hunter"): chases the nearest bot it sees in front, drains
// the bots it touches, wanders otherwise and dies when its energy is gone.
// Its energy is capped at twice the initial amount, so it cannot hoard.

#include <memory>

#include "sensing/Sensor1.h"
#include "world/Thing1.h"

inline constexpr double kHunterRadius = 19.0;

class CHunter : public CThing {
 public:
  // The location is truncated to whole pixels.
  CHunter(CVector2D at, double r, double h, World* w);
  ~CHunter() override;

  std::string Name() const override { return "Hunter"; }
  int Color() const override { return color; }
  // The model's adversary_initial_energy.
  double InitialEnergy() const override;
  double Temperature() const override { return temperature; }
  EThingType Type() const override { return ttAdversary; }
  // The sonar; the body is the base's ellipse, red while wandering and
  // silver while chasing.
  void DrawSensors(DrawSurface& image) override;
  // Senses, pays for it and hunts.
  void Step() override;
  void EndStep() override;
  virtual void PerformBehavior();

  std::unique_ptr<CSensorArray> sensor_array;
  int roam_height;
  int roam_width;

 private:
  void Hunt();
};

// One adversary entering at the bottom-right corner of a width x height
// world view, with a random heading.
CHunter* AutoPopulateAdversary(World& world, int width, int height);
