// Output files: rows in one piece, no torn row after a failed write, and
// nothing in the way is followed or overwritten.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Mounts.h"
#include "TempDir.h"
#include "base/OutputFile.h"

namespace fs = std::filesystem;

namespace {

std::uintmax_t SizeOnDisk(const fs::path& file) { return fs::file_size(file); }

}  // namespace

TEST(OutputFile, EveryRowIsOnDiskWhenWriteReturns) {
  TempDir dir;
  const fs::path file = dir / "rows.txt";
  OutputFile out;
  ASSERT_TRUE(out.Open(file, OutputFile::Mode::kTruncate, "rows.txt"));
  EXPECT_EQ(SizeOnDisk(file), 0u);
  ASSERT_TRUE(out.Write("one\n"));
  EXPECT_EQ(ReadFile(file), "one\n");
  ASSERT_TRUE(out.Write("two\n"));
  EXPECT_EQ(ReadFile(file), "one\ntwo\n");
  EXPECT_EQ(out.length(), 8);
  ASSERT_TRUE(out.Close());

  // Appending continues the file; truncating starts it afresh.
  ASSERT_TRUE(out.Open(file, OutputFile::Mode::kAppend, "rows.txt"));
  EXPECT_EQ(out.length(), 8);
  ASSERT_TRUE(out.Write("three\n"));
  EXPECT_EQ(ReadFile(file), "one\ntwo\nthree\n");
  ASSERT_TRUE(out.Open(file, OutputFile::Mode::kTruncate, "rows.txt"));
  EXPECT_EQ(ReadFile(file), "");
  EXPECT_FALSE(out.failed());
}

// A link, folder, pipe or dangling link in the file's place: reported, and
// left as it was (a link's target too).
TEST(OutputFile, WhatIsInTheWayIsReportedAndLeftAlone) {
  TempDir dir;
  WriteFile(dir / "target", "keep");
  struct Case {
    const char* name;
    void (*make)(const fs::path& at, const fs::path& target);
    const char* reason;
  };
  const Case cases[] = {
      {"link", [](const fs::path& at, const fs::path& t) { fs::create_symlink(t, at); }, "is a symbolic link"},
      {"dangling link", [](const fs::path& at, const fs::path& t) { fs::create_symlink(t.string() + "-none", at); },
       "is a symbolic link"},
      {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, "Is a directory"},
      {"pipe", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0600); }, "No such device or address"},
  };
  for (const Case& c : cases) {
    for (const auto mode : {OutputFile::Mode::kTruncate, OutputFile::Mode::kAppend}) {
      SCOPED_TRACE(c.name);
      const fs::path at = dir / "statistics.txt";
      c.make(at, dir / "target");
      const auto type = fs::symlink_status(at).type();
      OutputFile out;
      EXPECT_FALSE(out.Open(at, mode, "out/statistics.txt"));
      ASSERT_TRUE(out.failed());
      EXPECT_EQ(out.failure()->Message(), std::string("out/statistics.txt: ") + c.reason);
      EXPECT_TRUE(out.Write("row\n"));  // dropped, not reported again
      EXPECT_EQ(fs::symlink_status(at).type(), type);
      EXPECT_EQ(ReadFile(dir / "target"), "keep");
      EXPECT_FALSE(fs::exists(dir / "target-none"));
      fs::remove(at);
    }
  }
}

TEST(OutputFile, ShownPathLeavesOutTheCurrentFolder) {
  EXPECT_EQ(ShownPath(".", "statistics.txt"), "statistics.txt");
  EXPECT_EQ(ShownPath("", "statistics.txt"), "statistics.txt");
  EXPECT_EQ(ShownPath("results", "Learning_Output/SwarmFile_3.txt"), "results/Learning_Output/SwarmFile_3.txt");
  EXPECT_EQ(ShownPath("/tmp/x/", "best_prey.txt"), "/tmp/x/best_prey.txt");
}

// A full disk part-way through a row: the row is taken back, the file ends
// with the last whole row, and the file writes no more.
TEST(OutputFile, AFullDiskLeavesWholeRowsOnly) {
  TempDir dir;
  TestMount disk(dir / "disk", "64k");
  SKIP_UNLESS_MOUNTED(disk);
  const fs::path file = disk.path() / "rows.txt";
  WriteFile(disk.path() / "filler", std::string(8192, 'f'));
  OutputFile out;
  ASSERT_TRUE(out.Open(file, OutputFile::Mode::kTruncate, "rows.txt"));
  // 999 bytes and a line end: rows cross the page boundaries of the tmpfs,
  // so the last write goes out in part before the disk is full.
  const std::string row = std::string(999, 'r') + "\n";
  int rows = 0;
  while (out.Write(row)) ++rows;
  ASSERT_GT(rows, 10);
  ASSERT_TRUE(out.failed());
  EXPECT_EQ(out.failure()->Message(), "rows.txt: No space left on device");
  EXPECT_EQ(SizeOnDisk(file), static_cast<std::uintmax_t>(rows) * row.size());
  // Once failed, a file stays as it is, even when there is room again.
  fs::remove(disk.path() / "filler");
  EXPECT_TRUE(out.Write("x\n"));
  EXPECT_EQ(SizeOnDisk(file), static_cast<std::uintmax_t>(rows) * row.size());
}

// A device the user named is written, and its failure reported.
TEST(OutputFile, ANamedDeviceIsWrittenAndItsFailureReported) {
  OutputFile out;
  ASSERT_TRUE(out.Open("/dev/full", OutputFile::Mode::kTruncate, "/dev/full", AT_FDCWD,
                       OutputFile::Target::kNamedByUser));
  EXPECT_FALSE(out.Write("row\n"));
  EXPECT_EQ(out.failure()->Message(), "/dev/full: No space left on device");
  // The same device as an ordinary output file is in the way.
  EXPECT_FALSE(out.Open("/dev/full", OutputFile::Mode::kTruncate, "/dev/full"));
  EXPECT_EQ(out.failure()->Message(), "/dev/full: is not a regular file");
}

// A file written whole is the old text or the new one: a full disk midway,
// or a writer dropped before Commit, leaves the old file and no temporary.
TEST(WholeFileWriter, AFailedOrUnfinishedWriteLeavesTheOldFile) {
  TempDir dir;
  TestMount disk(dir / "disk", "64k");
  SKIP_UNLESS_MOUNTED(disk);
  const fs::path file = disk.path() / "whole.txt";
  WriteFile(file, "old\n");
  {
    WholeFileWriter writer(file);
    ASSERT_TRUE(writer.Write("new\n"));
  }
  EXPECT_EQ(ReadFile(file), "old\n");
  EXPECT_FALSE(fs::exists(disk.path() / "whole.txt.tmp"));

  WholeFileWriter writer(file);
  const std::string piece(4096, 'p');
  int pieces = 0;
  while (writer.Write(piece) && pieces < 100) ++pieces;
  ASSERT_LT(pieces, 100) << "the disk never filled";
  ASSERT_TRUE(writer.failure());
  EXPECT_EQ(writer.Commit()->Message(), (disk.path() / "whole.txt.tmp").string() + ": No space left on device");
  EXPECT_EQ(ReadFile(file), "old\n");
  EXPECT_FALSE(fs::exists(disk.path() / "whole.txt.tmp"));

  // In pieces through a stream, with the replaced file's mode.
  fs::permissions(file, fs::perms(0640));
  WholeFileWriter streamed(file, {.keep_mode = true});
  {
    WholeFileStreamBuf buffer(streamed);
    std::ostream out(&buffer);
    for (int i = 0; i < 3; ++i) out << "line " << i << '\n';
  }
  EXPECT_EQ(streamed.Commit(), std::nullopt);
  EXPECT_EQ(ReadFile(file), "line 0\nline 1\nline 2\n");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
}
