#pragma once
// Runs the headless runner in a fresh temporary folder.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    dir = std::filesystem::temp_directory_path() /
          ("swarmfield-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Exit status of the runner with these arguments; stderr goes to `errors`.
  int Run(const std::string& args) {
    const std::string command = std::string("cd '") + dir.string() + "' && '" + SWARMFIELD_BATCH +
                                "' --no-progress " + args + " 2> errors.txt";
    const int status = std::system(command.c_str());
    errors = Read("errors.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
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

  std::filesystem::path dir;
  std::string errors;
};
