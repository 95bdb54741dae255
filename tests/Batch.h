#pragma once
// Running the headless runner from tests, and reading what it wrote.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TempDir.h"

// A path quoted for the shell.
inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Exit status of `swarmfield-batch --no-progress ARGUMENTS`, run by the shell
// (so the arguments may redirect), in `cwd` when one is given.
inline int RunBatch(const std::string& arguments, const std::filesystem::path& cwd = {}) {
  std::string command = cwd.empty() ? "" : "cd " + Quoted(cwd) + " && ";
  command += Quoted(SWARMFIELD_BATCH) + " --no-progress " + arguments;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A double as the state dump writes it.
inline std::string Exact(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// The rows of a tab-separated file, split into fields.
inline std::vector<std::vector<std::string>> ReadTable(const std::filesystem::path& file) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : ReadLines(file)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    if (start < line.size()) fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

// The rows of a state dump, keyed by column name.
inline std::vector<std::map<std::string, std::string>> ReadDump(const std::filesystem::path& file) {
  const auto table = ReadTable(file);
  std::vector<std::map<std::string, std::string>> rows;
  for (std::size_t r = 1; r < table.size(); ++r) {
    std::map<std::string, std::string> row;
    for (std::size_t i = 0; i < table[0].size() && i < table[r].size(); ++i)
      row[table[0][i]] = table[r][i];
    rows.push_back(row);
  }
  return rows;
}
