#pragma once
// The check both programs make of a folder they are to write into.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// Why `path`, given as `option`, can never be a folder to write into:
// something that is not a folder stands there, or above it ("/dev/null/x").
// Nothing when it is a folder or nothing is there yet, and nothing when it
// cannot even be looked at: that is no bad input, the run reports it as a
// folder it cannot make.
inline std::optional<std::string> NotAFolder(const std::string& option, const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::exists(status) && !fs::is_directory(status))
    return option + ": '" + path.string() + "' is not a directory";
  if (ec != std::errc::not_a_directory) return std::nullopt;
  for (fs::path above = path.parent_path(); !above.empty() && above != above.root_path();
       above = above.parent_path()) {
    const fs::file_status above_status = fs::status(above, ec);
    if (fs::exists(above_status))
      return fs::is_directory(above_status)
                 ? std::nullopt
                 : std::optional<std::string>(option + ": '" + path.string() + "' is inside '" + above.string() +
                                              "', which is not a directory");
  }
  return std::nullopt;
}
