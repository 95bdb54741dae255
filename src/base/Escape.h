#pragma once
// Text from input files, made safe to show on a terminal.

#include <string>
#include <string_view>

// `text` with every byte that could act on a terminal written as \xNN:
// control characters (C0, DEL and the two-byte C1 ones) and bytes that are
// not part of valid UTF-8. Printable ASCII and other valid UTF-8 stay as
// they are.
std::string Escaped(std::string_view text);
