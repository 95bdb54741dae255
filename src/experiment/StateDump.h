#pragma once
// The runner's exact state dump: one tab-separated row per thing.

#include <ostream>

class World;

void WriteStateDump(std::ostream& out, const World& world);
