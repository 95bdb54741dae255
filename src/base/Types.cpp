/*
 * Gives thing types as text; a null from ThingTypeName tells the stream operator to print the
 * number instead.
 */
#include "Types.h"

#include <string>

const char* ThingTypeName(EThingType type) {
  switch (type) {
    case ttNone: return "ttNone";
    case ttThing: return "ttThing";
    case ttAdversary: return "ttAdversary";
    case ttBot: return "ttBot";
    case ttPLine: return "ttPLine";
    case ttBattery: return "ttBattery";
    case tt_MAX_ENUM: return "tt_MAX_ENUM";
  }
  return nullptr;
}

std::ostream& operator<<(std::ostream& out, EThingType type) {
  if (const char* name = ThingTypeName(type)) return out << name;
  // The cast picks the integer overload; without it this operator would call itself.
  return out << "EThingType(" << static_cast<int>(type) << ")";
}
