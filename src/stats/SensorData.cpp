#include "SensorData.h"

#include <ostream>
#include <sstream>

#include "world/World.h"

namespace {

struct SensedKind {
  const char* type;
  double radius;
  double temperature;
};

// The radius each kind is created with and its temperature, by the draw.
constexpr SensedKind kKinds[] = {
    {"Battery", 10.0, 5.0},
    {"Barrier", 16.0, 0.0},
    {"Prey", 13.0, 10.0},
    {"Hunter", 19.0, 15.0},
};

}  // namespace

void WriteSensorData(std::ostream& out, Random& rng) {
  for (const char* line : {"TABLE \"sensor\"   ", "ATTRIBUTES 5", "\"row\" numeric 2 ",
                           "\"radius\" numeric 2 ", "\"distance\" numeric 2 ",
                           "\"temperature\" numeric 2 ", "\"type\" symbolic "})
    out << line << '\n' << std::flush;
  out << "OBJECTS " << kSensorDataObjects << '\n' << std::flush;
  for (int row = 0; row < kSensorDataObjects; ++row) {
    const double distance = rng.Mod(150) + 10;
    const SensedKind& kind = kKinds[rng.Mod(4)];
    out << row << '\t' << kind.radius << '\t' << distance << '\t' << kind.temperature << '\t' << kind.type
        << '\t' << '\n';
  }
}

void ExportSensorData(World& world, const std::filesystem::path& output_dir) {
  // The draws are made whatever becomes of the file; the whole table goes
  // to disk in one piece, so a failed write leaves an empty file.
  std::ostringstream text;
  WriteSensorData(text, world.rng);
  const std::filesystem::path folder = output_dir.empty() ? "." : output_dir;
  OutputFile file;
  if (!file.Open(folder / kSensorDataFileName, OutputFile::Mode::kTruncate,
                 ShownPath(output_dir, kSensorDataFileName)) ||
      !file.Write(text.view()) || !file.Close())
    world.ReportOutputFailure(*file.failure());
}
