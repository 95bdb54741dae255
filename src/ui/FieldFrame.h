#pragma once
// A picture of the field for programs without a window (the runner's film
// frames), with no Qt in sight for the caller.

#include <filesystem>
#include <string>

class World;

// Paints the field as the main window does, on Qt's offscreen platform
// (made on first use; main thread only), and writes it to `file` as PNG,
// atomically. False when the file could not be written, and then `why`,
// when given, says why.
bool WriteFieldFrame(World& world, const std::filesystem::path& file, std::string* why = nullptr);
