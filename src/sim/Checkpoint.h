#pragma once
// Checkpoints: a whole world, and what its driver and its files were at that
// moment, as versioned text, so that a run can stop and later go on exactly
// as if it never had.
//
// The text is one record per line, a name and its values separated by single
// spaces, in a fixed order; the reader checks every name, count and value.
//   swarmfield-checkpoint 3          magic and format version
//   tick … statistics_header_written the world's counters (also the serial
//                                    counter), random state, field and
//                                    switches
//   model N, N × parameter NAME V    the model's parameters, only when some
//                                    differ from the defaults
//   run … window                     the driver's controls and window size
//   settings N, N × setting NAME "V" whoever ran the world: the runner's
//                                    options and how far it got
//   statistics.txt, sensor_data.tab  their lengths in bytes ("-": no file)
//   swarm_files_final_below F        swarm files numbered below F are final
//   swarm_files N, N × swarm_file    the number and length ("-": no file)
//                                    of each SwarmFile_<n>.txt a later step
//                                    may still append to
//   learning_database ROW LEADERSHIP only for a run writing learning.sqlite:
//                                    its last row and last leadership
//   clock sim N | clock wall         iterations of the simulated clock
//   things N, then per thing:
//     thing KIND SERIAL              bot, adversary, nrg, wire or thing
//     location … inbox               every member of CThing, a value or a
//                                    record a line (motion params,
//                                    prototypes, fixtures, the twelve table
//                                    rows, swarm members, inbox packets)
//     swarm_number … leader_location a bot's own members; roam_height and
//     roam_width                     an adversary's
//     energy_reading … fan           their sensor array: three readings,
//                                    "fans 8", one line per fan
//   radio N, N × packet              the radio queue in send order
//   end CHECKSUM                     FNV-1a 64 of every byte before this line
// Doubles are hexadecimal floats ("0x1.8p+3", "-0x0p+0", "inf"); a NaN keeps
// its bits ("nan:7ff8000000000000"). Integers are decimal, switches 0 or 1.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Driver.h"
#include "bot/LearningDatabase.h"
#include "world/World.h"

inline constexpr const char* kCheckpointMagic = "swarmfield-checkpoint";
// Version 1 listed every swarm file ever made, version 2 had no births and
// deaths but the reproductions (read as none); both are still read.
inline constexpr int kCheckpointVersion = 3;

// What a resumed run needs of the output files to cut back what its run
// wrote after the checkpoint: the length of every file that can still grow.
// A leader appends only to its own swarm file and every new leadership makes
// a file with a higher number, so the rest of the swarm files are final: the
// list stays as short as the leaders are few, however long the run.
struct OutputFileLengths {
  std::optional<std::uint64_t> statistics;   // empty: no such file
  std::optional<std::uint64_t> sensor_data;  // empty: no such file
  // Swarm files numbered below this and not listed are final and stay as
  // they are; those from this number up that are not listed were started
  // after the checkpoint and go. 0 (as version 1 is read): only the listed
  // files are the checkpoint's.
  std::int64_t swarm_files_final_below = 0;
  // (swarm number, length; empty: no such file, so one there goes), numbers
  // ascending: the current leaders' files.
  std::vector<std::pair<int, std::optional<std::uint64_t>>> swarm_files;
  // A run writing learning.sqlite: how far its database had got.
  std::optional<LearningDatabaseMark> learning_database;

  bool operator==(const OutputFileLengths&) const = default;
};

// What a checkpoint holds beside the world.
struct CheckpointInfo {
  DriverControls controls;
  int window_width = 0;
  int window_field_height = 0;
  // Named settings of whoever ran the world, in order; names are lower-case
  // words ([a-z0-9_-]), values any bytes.
  std::vector<std::pair<std::string, std::string>> settings;
  OutputFileLengths files;

  // The value of a setting, or empty when there is none of that name.
  std::optional<std::string> Setting(std::string_view name) const;
};

// A checkpoint that cannot be used. line() is the 1-based line at fault (0
// when the file could not be read at all); what() says "line N: …".
class CheckpointError : public std::runtime_error {
 public:
  CheckpointError(int line, const std::string& message);
  int line() const { return line_; }

 private:
  int line_;
};

// The checkpoint of `world`. Throws std::invalid_argument for a thing of a
// kind the reader could not rebuild (only the four kinds and CThing itself).
std::string CheckpointText(const World& world, const CheckpointInfo& info);

// Rebuilds the world of `text` in `into`, which must have no things and an
// empty radio queue, and fills `info`. Throws CheckpointError on the first
// fault, leaving `into` half filled: read into a fresh world and keep it
// only on success. The output folder and the statistics stream of `into`
// are left as they are.
void ReadCheckpoint(std::string_view text, World& into, CheckpointInfo& info);

// The output files of `world` (in its output_dir) as they stand on disk,
// where every row is written unbuffered: the two tables and the files of
// the current leaders, or its learning database, whose step under way is
// committed first. Nothing else of the folder is looked at.
OutputFileLengths MeasureOutputFiles(World& world);

// Whether every file of `lengths` is there in `output_dir`, a regular file
// at least that long: empty when so, else what is wrong with which file.
std::optional<std::string> CheckOutputFiles(const std::filesystem::path& output_dir,
                                            const OutputFileLengths& lengths);

// Cuts every file of `lengths` back to its length and removes the swarm
// files started after it (see OutputFileLengths). Empty on success, else the
// file and the reason.
std::optional<std::string> CutOutputFiles(const std::filesystem::path& output_dir,
                                          const OutputFileLengths& lengths);

// The bytes of a checkpoint file; throws CheckpointError (line 0) when it
// cannot be read.
std::string ReadCheckpointFile(const std::filesystem::path& file);
