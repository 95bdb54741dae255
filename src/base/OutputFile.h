#pragma once
// Output files that never tear: each row goes to disk in one write, with no
// buffering across calls, so the file on disk always ends with a whole row;
// a failed write is cut back to the last whole row. Files are opened without
// following a symbolic link, and only regular files are written.

#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A file that could not be opened, written or closed, and why: "FILE: REASON".
struct OutputFailure {
  std::string file;    // as the user would name it, the output folder included
  std::string reason;  // the system's error text, or what was in the way

  std::string Message() const { return file + ": " + reason; }
  bool operator==(const OutputFailure&) const = default;
};

// The name to show for `name` inside `folder` (the folder left out when it is
// the current directory).
std::string ShownPath(const std::filesystem::path& folder, const std::filesystem::path& name);
// A failure with the system's text for `error` (an errno value).
OutputFailure FailureFromErrno(std::string file, int error);

// A file or folder descriptor that closes itself.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// A folder held open for the files made in it, so that a new file costs no
// opening of the folder. It stands for the folder only while its path still
// names that very folder: every lookup first checks the path (its last part
// not followed) against the folder held, so a folder renamed or moved away,
// deleted, or replaced by a link or another folder is never written into,
// and the caller opens the path afresh as if nothing had been kept.
class KeptFolder {
 public:
  // The descriptor kept for the folder at `path` when `path` still names it;
  // -1 otherwise, and whatever was kept is let go.
  int Find(const std::filesystem::path& path);
  // Keeps `dir`, just opened as the folder at `path`, in place of what was
  // kept before; `shown` names the folder in failures. Returns its
  // descriptor.
  int Keep(FileDescriptor dir, const std::filesystem::path& path, std::string shown);
  // How the kept folder is named in failures.
  const std::string& shown() const { return shown_; }
  void Close();
  bool is_open() const { return static_cast<bool>(dir_); }

 private:
  FileDescriptor dir_;
  std::filesystem::path path_;
  std::string shown_;
  bool examined_ = false;  // device_ and inode_ are the folder's
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Calls `visit` with each name directly inside the folder descriptor `dir`
// ("." and ".." left out), as the listing gives them; nothing when the
// folder cannot be listed. Nothing may be deleted there meanwhile.
void ForEachNameInFolder(int dir, const std::function<void(std::string_view)>& visit);

// The names directly inside the folder descriptor `dir` ("." and ".." left
// out) that `keep` accepts (all without it), collected before the caller
// changes anything there; empty when the folder cannot be listed. Only the
// kept names are held: a folder may hold millions.
std::vector<std::string> NamesInFolder(int dir, const std::function<bool(std::string_view)>& keep = {});

// Replaces a file whole, so that it is at any moment the old or the new
// text in full: a temporary beside it ("<file>.tmp") takes the pieces, and
// Commit syncs it, renames it over the file and syncs the folder. Neither
// the file nor its temporary may be a link or anything but a regular file:
// such a thing is left as it is and is the failure. A regular temporary is
// what an interrupted write left, and goes. Not committed, the temporary
// goes and the old file stays. Failures name the file and give the reason.
class WholeFileWriter {
 public:
  struct Options {
    bool keep_mode = false;  // the new file takes the replaced one's mode
  };

  explicit WholeFileWriter(const std::filesystem::path& file, Options options);
  explicit WholeFileWriter(const std::filesystem::path& file) : WholeFileWriter(file, Options{}) {}
  ~WholeFileWriter();
  WholeFileWriter(const WholeFileWriter&) = delete;
  WholeFileWriter& operator=(const WholeFileWriter&) = delete;

  // Adds `piece`; after a failure nothing more is written. False on failure.
  bool Write(std::string_view piece);
  // Puts the file in place. Empty on success, else the first failure.
  std::optional<OutputFailure> Commit();
  const std::optional<OutputFailure>& failure() const { return failure_; }

 private:
  void Fail(const std::string& shown, int error);
  void Discard();

  std::filesystem::path file_;
  std::filesystem::path folder_;
  std::string name_;
  std::string temp_;
  FileDescriptor dir_;
  FileDescriptor out_;
  std::optional<OutputFailure> failure_;
};

// Pieces written to an ostream, gathered and handed to a WholeFileWriter,
// for a file made as it is written.
class WholeFileStreamBuf : public std::streambuf {
 public:
  explicit WholeFileStreamBuf(WholeFileWriter& writer) : writer_(writer) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~WholeFileStreamBuf() override { sync(); }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  WholeFileWriter& writer_;
  char buffer_[1 << 16];
};

// `text` written whole with a WholeFileWriter. Empty on success.
std::optional<OutputFailure> WriteFileWhole(const std::filesystem::path& file, std::string_view text,
                                            WholeFileWriter::Options options = {});
// The same, the failure as "FILE: REASON".
std::optional<std::string> WriteFileAtomically(const std::filesystem::path& file, std::string_view text);

// Why what stands at `name` inside the folder `dir` is not an output file
// to replace: "is a symbolic link", "is a folder" or "is not a regular
// file". Empty when it is a regular file or nothing is there.
std::optional<std::string> NotARegularFile(int dir, const char* name);

// One output file, open for writing. After its first failure it is closed,
// keeps that failure, and drops every later row: the failure is reported
// once, and what was written before it stays.
class OutputFile {
 public:
  enum class Mode { kTruncate, kAppend };
  // kNamedByUser also writes devices and follows links: a path the user
  // gave on purpose (the runner's state dump; /dev/stdout works).
  enum class Target { kRegularOnly, kNamedByUser };

  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;

  // Opens `path`, relative to the folder descriptor `dir` (AT_FDCWD for the
  // current directory). A link, folder or other non-regular file in its place
  // is a failure and stays untouched. Closes whatever was open before and
  // forgets an earlier failure.
  // `shown` names the file in the failure. False on failure.
  bool Open(const std::filesystem::path& path, Mode mode, std::string shown, int dir = AT_FDCWD,
            Target target = Target::kRegularOnly);

  // Appends `row` in one piece. On a failed write the file is cut back to
  // its length before the call. False only when this call failed; a file
  // that is not open (never opened, closed, or failed before) drops the row.
  bool Write(std::string_view row);
  // Waits until the file's bytes are on the device. False only when this
  // call failed.
  bool Sync();
  // Closes the file, checking the close. False only when this call failed.
  bool Close();

  bool is_open() const { return fd_ >= 0; }
  bool failed() const { return failure_.has_value(); }
  const std::optional<OutputFailure>& failure() const { return failure_; }
  // Bytes the file holds, as far as this object wrote them.
  off_t length() const { return length_; }

 private:
  void Fail(int error);
  void Fail(std::string reason);

  int fd_ = -1;
  bool regular_ = true;
  off_t length_ = 0;
  std::string shown_;
  std::optional<OutputFailure> failure_;
};
