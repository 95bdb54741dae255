#pragma once
// A locale that writes numbers with a decimal comma, as a German desktop
// has. Debian builds none by default, so the test makes one with localedef.

#include <cstdlib>
#include <filesystem>
#include <string>

inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

// Builds kCommaLocale below `dir` and returns the folder to give as
// LOCPATH, or an empty path when localedef cannot build it.
inline std::filesystem::path MakeCommaLocale(const std::filesystem::path& dir) {
  const std::filesystem::path folder = dir / "locales";
  std::filesystem::create_directories(folder);
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + (folder / kCommaLocale).string() + "' > /dev/null 2>&1";
  // localedef exits non-zero for mere warnings: what it built tells.
  (void)std::system(command.c_str());
  return std::filesystem::exists(folder / kCommaLocale / "LC_NUMERIC") ? folder : std::filesystem::path();
}
