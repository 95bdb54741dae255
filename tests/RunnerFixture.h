#pragma once
// Runs the headless runner in a fresh temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Batch.h"

class RunnerTest : public ::testing::Test {
 protected:
  // Exit status of the runner with these arguments; stderr goes to `errors`.
  int Run(const std::string& args) {
    const int status = RunBatch(args + " 2> errors.txt", dir);
    errors = Read("errors.txt");
    return status;
  }

  void Write(const std::string& name, const std::string& text) { WriteFile(dir / name, text); }
  std::string Read(const std::string& name) const { return ReadFile(dir / name); }
  std::vector<std::vector<std::string>> Table(const std::string& name) const {
    return ReadTable(dir / name);
  }

  TempDir temp;
  const std::filesystem::path& dir = temp.path();
  std::string errors;
};

// experiment.toml without the provenance lines that say when, where and
// with what command line it was written.
inline std::string WithoutWhenAndWhere(const std::string& text) {
  std::string kept;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("date = ") && !line.starts_with("host = ") && !line.starts_with("command = "))
      kept += line + '\n';
  return kept;
}
