#pragma once
// The pieces of a bot's decision and learning that need no bot: the name
// tables the features window shows, the pair choice, the two reward rules,
// and the turn helpers.

#include <string>

#include "base/Random.h"
#include "world/Thing1.h"
#include "world/World.h"

// Rows of the learning table that the decisions use, in pairs.
inline constexpr int kRowWanderSingle = 4;
inline constexpr int kRowWanderTriple = 5;
inline constexpr int kRowFlee = 7;
inline constexpr int kRowCamouflage = 8;
inline constexpr int kRowGoToEnergy = 10;
inline constexpr int kRowRest = 11;
// The rows that are learnt, softmaxed and written to the swarm file.
inline constexpr int kUsedRows[] = {kRowWanderSingle, kRowWanderTriple, kRowFlee,
                                    kRowCamouflage,   kRowGoToEnergy,   kRowRest};

// Perception codes the decision sets.
inline constexpr int kPerceptionNothing = 0;
inline constexpr int kPerceptionWander = 3;  // shown under the table's name for 3
inline constexpr int kPerceptionBot = 6;
inline constexpr int kPerceptionHelp = 9;

// Display names of `perception` and `next_behavior`; codes outside the
// tables show "nothing detected" and "wander".
std::string PerceptionName(int code);
std::string BehaviorName(int code);

// The number of table rows the loops may touch: `row_count`, kept within the
// fixed table.
int RowsInUse(const BehaviorState& behavior);

// Every row in use set to `row`.
void ResetTable(BehaviorState& behavior, const TableRow& row);
// A bot alone starts each step from this table, in the given mode.
void ResetTableForMode(BehaviorState& behavior, RewardMode mode);

// The larger `prob` of rows i and j wins; an exact tie is a coin (one draw),
// i on 0. Draws nothing otherwise.
int ComparePair(const BehaviorState& behavior, Random& rng, int i, int j);
// Marks row r as this step's choice.
void ChooseRow(BehaviorState& behavior, int r);

// A leader's update of the row it chose last, from whether the swarm's
// energy is above the threshold. Pattern-Based keeps `prob` and `reward`
// inside (0.01, 1.0) by leaving a value alone that would step out.
void PatternBasedUpdate(BehaviorState& behavior);
void ClassicalUpdate(BehaviorState& behavior);
// One softmax of the preferences over all six used rows (below `row_count`).
void ClassicalSoftmax(BehaviorState& behavior);
// After every Classical step: the reference reward follows the chosen row's
// reward, then that row's preference moves by the new difference.
void ClassicalPostUpdate(BehaviorState& behavior);

// Whole degrees between two compass values, not reduced modulo 360: 2 and
// 358 are 356 apart.
int AngleGap(double a, double b);
// The thing's turn step in degrees.
double TurnStepDegrees(const CThing& thing);
// Turns one step of `motion` toward, or away from, compass bearing b.
void TurnToward(CThing& thing, double bearing, const MotionParams& motion);
void TurnAway(CThing& thing, double bearing, const MotionParams& motion);
