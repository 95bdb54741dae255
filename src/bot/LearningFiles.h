#pragma once
// What the bots leave on disk and what the user switches about their
// learning: the reward mode, the swarm learning files in Learning_Output and
// the best bot's parameters in best_prey.txt.
//
// Every path is relative to an output folder (the runner's --out, the
// desktop program's current directory; an empty path means the current
// directory). A file that cannot be created, opened or written is reported
// to the world (World::ReportOutputFailure) or returned, once; the
// simulation goes on without it.

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "LearningStore.h"
#include "SwarmFileWriter.h"
#include "base/OutputFile.h"
#include "world/World.h"

inline constexpr const char* kLearningFolderName = "Learning_Output";
inline constexpr const char* kBestBotFileName = "best_prey.txt";
inline constexpr const char* kTableFileName = "tableFile.txt";

// A press of "Pattern-Based Reward" or "Classical Reward": sets the mode,
// deletes tableFile.txt from the output folder, and resets the table of every
// bot (and, for Classical, its reference reward).
void SwitchRewardMode(World& world, RewardMode mode, const std::filesystem::path& output_dir);

// Start-up: creates Learning_Output, or empties it of its .txt files. A
// folder that cannot be made, something else in its place, or a file that
// cannot be deleted is the failure returned.
std::optional<OutputFailure> PrepareLearningFolder(const std::filesystem::path& output_dir);

// Learning_Output, only when it is a real folder and not a link to one:
// whatever works relative to this descriptor cannot be redirected elsewhere
// by a link in its place. On failure, `why` (when given) says what stopped it.
FileDescriptor OpenLearningFolder(const std::filesystem::path& output_dir,
                                  std::optional<OutputFailure>* why = nullptr);

// "SwarmFile_<n>.txt", the name inside Learning_Output.
std::string SwarmFileName(int swarm_number);

// A leader's swarm file, held open while it leads and written one step's
// rows at a time, into the world's learning store (StoreOf). The open file
// is only a cache: when it is closed (a world restored from a checkpoint,
// say) the next rows reopen it for appending, and the bytes on disk are the
// same either way. A file that failed is reported once and written no more
// in that leadership. Files are made in the Learning_Output the world keeps
// open (World::learning_folder) while its path still names that folder.
//
// Within a step whose world writes on a thread (World::swarm_file_writer),
// the calls are posted there and have their effect by the step's end.
class SwarmFile {
 public:
  SwarmFile() = default;
  SwarmFile(const SwarmFile&) = delete;
  SwarmFile& operator=(const SwarmFile&) = delete;

  // A bot has just become its swarm's leader with the number `swarm_number`:
  // restarts the shared row labels and writes the new file's header, whose
  // feature list follows the current reward mode. Closes the previous file.
  // `leader_id` is the leading bot's id.
  void Create(World& world, const std::filesystem::path& output_dir, int swarm_number, int leader_id = 0);
  // One leader step: when the file is open or opens, clamps the table values
  // below 0.001 to 0 and appends the rows 4, 5, 7, 8, 10 and 11 in the
  // current mode's columns, each with the next shared row label. A file
  // that opened in this leadership and then failed gets no more bytes, but
  // its steps still clamp and take their labels.
  void AppendRows(World& world, const std::filesystem::path& output_dir, int swarm_number,
                  BehaviorState& behavior);
  // The leadership is over (or the rows must be on disk and the file shut,
  // as before pruning).
  void Close(World& world);
  // Closes the file now, after whatever was posted for it: its owner goes.
  void Release(World& world);
  // Not while the world's writer may hold work for it.
  bool is_open() const;

 private:
  friend class SwarmFileWriter;
  // Makes one posted call, on the writer's thread.
  static void Run(const SwarmFileTurn& turn, World& world, const SwarmFileWork& work);
  // Makes one call now.
  static void Make(const SwarmFileTurn& turn, World& world, const std::filesystem::path& output_dir,
                   const SwarmFileWork& work);
  // Posts one call to the world's writer, or makes it now when there is
  // none taking work.
  static void Ask(World& world, const std::filesystem::path& output_dir, const SwarmFileWork& work);
  // The writer the calls go to now, or null to make them at once.
  static SwarmFileSink* PostingTo(World& world, const std::filesystem::path& output_dir);

  // The calls themselves, by the thread that holds the turn.
  void CreateNow(const SwarmFileTurn& turn, World& world, const std::filesystem::path& output_dir,
                 int swarm_number, int leader_id);
  void AppendRowsNow(const SwarmFileTurn& turn, World& world, const std::filesystem::path& output_dir,
                     int swarm_number, BehaviorState& behavior);
  void CloseNow(const SwarmFileTurn& turn, World& world);
  bool Reopen(World& world, const std::filesystem::path& output_dir, int swarm_number);
  bool Open(World& world, const std::filesystem::path& output_dir, bool anew);
  // Reports the failure, if any; whether there was none.
  bool Check(World& world, const std::optional<OutputFailure>& failure);
  void Fail(World& world, const OutputFailure& failure);

  // The state of the file itself: only the holder of the turn touches it.
  LeaderOutput out_;
  int number_ = 0;  // the leadership the file belongs to; 0 for none
  bool failed_ = false;
  bool opened_ = false;  // the file opened in this leadership, whatever failed since
  // The caller's: whether anything was asked of the file since it was last
  // closed. A close with nothing asked since changes nothing, so it is
  // neither posted nor made.
  bool touched_ = false;
};

// What a leader's rows do to its table before they are written: values
// below 0.001 become 0.
void ClampSwarmTable(BehaviorState& behavior);

// Closes every bot's swarm file and lets go of the folder kept for them;
// the world's store puts on disk what it holds.
void CloseSwarmFiles(World& world);

// The store of the swarm files in Learning_Output, a world's default.
LearningStore& LearningFilesStore();

// Exit: deletes the swarm files of nine lines or fewer (those without a row).
// A file that cannot be deleted is the failure returned.
std::optional<OutputFailure> PruneLearningFolder(const std::filesystem::path& output_dir);

// The bot that reproduced most (at least once); the first of equals. Null
// when no bot ever reproduced.
CThing* FindBestBot(ThingList things);

// The 48 parameters, as " v1 v2 ... v48 " (no line end).
void WriteParameters(std::ostream& out, const CThing& thing);
// Reads the parameters in order up to the first that is missing or not a
// number; the rest keep their values.
void ReadParameters(std::istream& in, CThing& thing);

// Close: writes the best bot's parameters to best_prey.txt, replacing the
// previous file only once the new one is complete. Without a best bot the
// file is left alone; so is a link, folder or other non-regular file in its
// place, which is reported. Returns whether a new file was written.
bool SaveBestBot(World& world, const std::filesystem::path& output_dir);

// "Add Best Bot": fills the new bot's parameters from best_prey.txt; a
// missing or short file leaves the rest at their values. Returns whether the
// file could be read (a folder, a device, a named pipe with no writer or a
// file over 1 GiB cannot).
bool LoadBestBotParameters(CThing& thing, const std::filesystem::path& output_dir);
