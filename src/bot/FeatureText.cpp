/*
 * Builds the texts of two windows from the world's things and changes none of them. FeatureText
 * writes a block for the selected bot and, in a formed swarm, for the mates it finds by id.
 * BlackBoardText goes over the bots twice, first for the greatest age and then to print those that
 * have it.
 */
#include "FeatureText.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "Behavior.h"
#include "world/World.h"

namespace {

void WriteBlock(std::ostream& out, const std::string& title, const CThing& bot) {
  out << title << bot.id << " |   Explanation\r\n";
  out << "-------------------------------------------\r\n";
  out << "m1                 |   PC: {" << PerceptionName(bot.behavior.perception) << "}\r\n";
  out << "m3                 |   Survival Value: 0.5\r\n";
  out << "d                  |   Next Beh: {" << BehaviorName(bot.behavior.next_behavior) << "}\r\n";
  out << "\r\n";
}

}  // namespace

std::string FeatureText(const World& world, const CThing* tracked) {
  // The order matters: the world is asked for the pointer before this function reads through it,
  // as the selected thing may be gone.
  if (tracked == nullptr || world.IndexOf(tracked) < 0 || tracked->Type() != ttBot)
    return kThingGoneText;
  std::ostringstream text;
  WriteBlock(text, "Selected Bot ID# ", *tracked);
  if (tracked->swarm_state == 4) {
    // Blocks follow the order of swarm_members; an id that no bot in the world has adds nothing.
    for (int mate : tracked->swarm_members)
      for (const auto& t : world.Things())
        if (t->Type() == ttBot && t->id == mate) WriteBlock(text, "Bot ID# ", *t);
  }
  return text.str();
}

std::string BlackBoardText(const World& world) {
  std::vector<int> ages;
  for (const auto& t : world.Things())
    if (t->Type() == ttBot) ages.push_back(t->Age());
  // Without bots max_element would return the end, which must not be read.
  if (ages.empty()) return {};
  const int oldest = *std::max_element(ages.begin(), ages.end());
  std::ostringstream text;
  for (const auto& t : world.Things()) {
    if (t->Type() != ttBot || t->Age() != oldest) continue;
    const auto& table = t->behavior.table;
    text << "changeColor " << table[1].prob << "\r\n";
    text << "changeRadius " << table[2].prob << "\r\n";
    text << "changeTemp " << table[3].prob << "\r\n";
    text << "runAway " << table[4].prob << "\r\n";
  }
  return text.str();
}
