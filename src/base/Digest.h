#pragma once
// Digests that identify input files in what a run records.

#include <string>
#include <string_view>

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);
