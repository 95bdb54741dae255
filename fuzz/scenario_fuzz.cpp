// Scenario files from anywhere: either entries or a ScenarioError, nothing else.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    ParseScenario(text, "fuzz.scn");
  } catch (const ScenarioError&) {
  }
  return 0;
}
