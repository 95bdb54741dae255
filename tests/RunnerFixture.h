#pragma once
// Runs the headless runner in a fresh temporary folder.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"

class RunnerTest : public ::testing::Test {
 protected:
  // Exit status of the runner with these arguments; stderr goes to `errors`.
  int Run(const std::string& args) {
    const std::string command = std::string("cd '") + dir.string() + "' && '" + SWARMFIELD_BATCH +
                                "' --no-progress " + args + " 2> errors.txt";
    const int status = std::system(command.c_str());
    errors = Read("errors.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Write(const std::string& name, const std::string& text) { WriteFile(dir / name, text); }
  std::string Read(const std::string& name) const { return ReadFile(dir / name); }
  // The rows of a tab-separated file, split into fields.
  std::vector<std::vector<std::string>> Table(const std::string& name) const {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(Read(name));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
      rows.push_back(fields);
    }
    return rows;
  }

  TempDir temp;
  const std::filesystem::path& dir = temp.path();
  std::string errors;
};
