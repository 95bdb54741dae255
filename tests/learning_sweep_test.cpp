// Start-up's emptying of Learning_Output set aside and swept later: once the
// sweep is done the folder holds exactly what emptying it in place leaves,
// a sweep stopped half way is finished by the next start, and nothing made
// since the start is ever replaced.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "TempDir.h"
#include "bot/LearningFiles.h"
#include "bot/LearningFolderSweep.h"

namespace fs = std::filesystem;

namespace {

// Everything under `root`, by relative path: its kind, and a link's target
// or a file's bytes.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    const std::string name = p.lexically_relative(root).string();
    const fs::file_status status = fs::symlink_status(p);
    if (fs::is_symlink(status))
      tree[name] = "link " + fs::read_symlink(p).string();
    else if (fs::is_directory(status))
      tree[name] = "folder";
    else
      tree[name] = "file " + ReadFile(p);
  }
  return tree;
}

// The folder the tests of in-place emptying use: files to delete and files,
// links and folders to keep.
void FillLearningFolder(const fs::path& dir) {
  const fs::path folder = dir / kLearningFolderName;
  fs::create_directory(folder);
  for (int i = 1; i <= 150; ++i) WriteFile(folder / SwarmFileName(i), "row " + std::to_string(i));
  WriteFile(folder / "notes.txt", "x");
  WriteFile(folder / "keep.tab", "tab");
  WriteFile(folder / "keep.TXT", "upper");
  WriteFile(folder / "keep.txt.bak", "bak");
  fs::create_directory(folder / "sub.txt");
  WriteFile(folder / "sub.txt" / "inner.txt", "inner");
  WriteFile(dir / "outside.txt", "outside");
  fs::create_symlink("../outside.txt", folder / "link.txt");
  fs::create_symlink("../missing", folder / "dangling.txt");
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string AsideName(int n) { return kLearningAsidePrefix + std::to_string(n); }

fs::perms Permissions(const fs::path& p) { return fs::symlink_status(p).permissions(); }

}  // namespace

TEST(LearningFolderSweep, LeavesExactlyWhatEmptyingInPlaceLeaves) {
  TempDir in_place, aside;
  FillLearningFolder(in_place.path());
  FillLearningFolder(aside.path());
  ASSERT_FALSE(PrepareLearningFolder(in_place.path()).has_value());

  LearningFolderSweep sweep;
  ASSERT_FALSE(sweep.SetAside(aside.path()).has_value());
  // At once: a fresh folder of the old one's permissions, the old one aside.
  const fs::path folder = aside / kLearningFolderName;
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(Permissions(folder), Permissions(in_place / kLearningFolderName));
  EXPECT_TRUE(fs::exists(aside / AsideName(1) / SwarmFileName(150)));
  EXPECT_TRUE(sweep.pending());

  LearningFolderSweep::Progress last;
  EXPECT_FALSE(sweep.Sweep({}, [&last](const LearningFolderSweep::Progress& p) { last = p; }).has_value());
  EXPECT_FALSE(sweep.pending());
  EXPECT_EQ(last.total, 157u);
  EXPECT_EQ(last.done, last.total);
  EXPECT_EQ(Tree(aside.path()), Tree(in_place.path()));
}

// Nothing to set aside, or a folder that cannot be: emptied (or made, or
// refused) in place, with the same failure, and no folder aside.
TEST(LearningFolderSweep, WhatCannotBeSetAsideIsPreparedInPlace) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& dir);
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}},
      {"empty", [](const fs::path& d) { fs::create_directory(d / kLearningFolderName); }},
      {"link to a folder",
       [](const fs::path& d) {
         fs::create_directory(d / "elsewhere");
         WriteFile(d / "elsewhere" / "short.txt", "x");
         fs::create_directory_symlink(d / "elsewhere", d / kLearningFolderName);
       }},
      {"regular file", [](const fs::path& d) { WriteFile(d / kLearningFolderName, "a file"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir in_place, aside;
    c.make(in_place.path());
    c.make(aside.path());
    const auto expected = PrepareLearningFolder(in_place.path());
    LearningFolderSweep sweep;
    const auto got = sweep.SetAside(aside.path());
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      EXPECT_EQ(got->reason, expected->reason);
    }
    EXPECT_FALSE(sweep.pending());
    EXPECT_FALSE(fs::exists(aside / AsideName(1)));
    EXPECT_EQ(Tree(aside.path()).size(), Tree(in_place.path()).size());
  }
}

// A program that ended mid-sweep left its folder aside; the next start
// finishes it as well as its own, and the files the run made in between stay.
TEST(LearningFolderSweep, AStoppedSweepIsFinishedByTheNextStart) {
  TempDir dir;
  FillLearningFolder(dir.path());
  LearningFolderSweep first;
  ASSERT_FALSE(first.SetAside(dir.path()).has_value());
  EXPECT_FALSE(first.Sweep([] { return true; }).has_value());
  EXPECT_TRUE(first.pending());
  ASSERT_TRUE(fs::exists(dir / AsideName(1) / SwarmFileName(150))) << "stopped long before the end";

  // The stopped run's own file; then a second start, which deletes it.
  WriteFile(dir / kLearningFolderName / SwarmFileName(1), "new");
  WriteFile(dir / kLearningFolderName / "own.dat", "own");
  LearningFolderSweep second;
  ASSERT_FALSE(second.SetAside(dir.path()).has_value());
  EXPECT_TRUE(fs::exists(dir / AsideName(2)));
  // A kept file still aside, and one of its name the second start's run makes.
  WriteFile(dir / AsideName(1) / "kept.dat", "kept");
  WriteFile(dir / kLearningFolderName / "kept.dat", "made since");
  EXPECT_FALSE(second.Sweep().has_value());

  TempDir in_place;
  FillLearningFolder(in_place.path());
  ASSERT_FALSE(PrepareLearningFolder(in_place.path()).has_value());
  auto expected = Tree(in_place.path());
  expected["Learning_Output/own.dat"] = "file own";
  expected["Learning_Output/kept.dat"] = "file made since";
  // The file that would have replaced it waits aside.
  expected[AsideName(1)] = "folder";
  expected[AsideName(1) + "/kept.dat"] = "file kept";
  EXPECT_EQ(Tree(dir.path()), expected);
  EXPECT_TRUE(second.pending());
}

// On its own thread: finishes with its progress told, or stops when its
// owner goes; either way every entry is deleted, moved back or still aside.
TEST(LearningFolderSweep, OnItsThreadItFinishesOrStopsWhenItsOwnerGoes) {
  for (const bool wait : {true, false}) {
    SCOPED_TRACE(wait ? "waited for" : "stopped");
    TempDir dir;
    FillLearningFolder(dir.path());
    for (int i = 151; i <= 3000; ++i) WriteFile(dir / kLearningFolderName / SwarmFileName(i), "x");
    LearningFolderSweep sweep;
    ASSERT_FALSE(sweep.SetAside(dir.path()).has_value());
    {
      LearningFolderSweeper sweeper(std::move(sweep));
      if (wait) {
        while (!sweeper.finished()) std::this_thread::yield();
        EXPECT_EQ(sweeper.progress().done, 3007u);
        EXPECT_EQ(sweeper.progress().total, 3007u);
        EXPECT_FALSE(sweeper.TakeFailure().has_value());
      }
    }
    const auto tree = Tree(dir.path());
    if (wait) {
      EXPECT_FALSE(fs::exists(dir / AsideName(1)));
    }
    for (const char* kept : {"keep.tab", "keep.TXT", "keep.txt.bak", "sub.txt/inner.txt", "link.txt"})
      EXPECT_TRUE(tree.contains(std::string(kLearningFolderName) + "/" + kept) ||
                  tree.contains(AsideName(1) + "/" + kept))
          << kept;
    for (const auto& [name, what] : tree)
      if (name.starts_with(AsideName(1) + "/SwarmFile_")) {
        EXPECT_EQ(what.substr(0, 5), "file ") << name;
      }
  }
}
