#pragma once
// Texts of the two windows that show bot state: the features of one bot and
// its swarm mates, and the blackboard of the oldest bots' table values.

#include <string>

class CThing;
class World;

inline constexpr const char* kThingGoneText = "Thing does not exist.";

// The features of `tracked` (null when nothing was selected) and, in a
// formed swarm, of its mates; "Thing does not exist." when it is not a bot.
std::string FeatureText(const World& world, const CThing* tracked);

// Rows 1 to 4 of the table of every bot of the greatest age; empty without bots.
std::string BlackBoardText(const World& world);
