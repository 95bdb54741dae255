#pragma once
// The inspector's text: twenty labelled values of one thing.

#include <iosfwd>
#include <string>

class CThing;

inline constexpr int kDetailLineCount = 20;

// Writes "label: value" lines, each followed by `separator`, with the
// stream's current formatting. Virtual queries answer for the thing's kind.
std::ostream& WriteDetails(std::ostream& out, const CThing& thing, const std::string& separator);

// The text the inspector shows: the details with "\r\n" line ends.
std::string DetailsText(const CThing& thing);
