// Small ASCII text helpers shared by every layer. Pure functions, no state.
#pragma once

#include <string>
#include <string_view>

/// Upper-cases ASCII letters only.
std::string ToUpperAscii(std::string_view text);
/// Case-sensitive prefix test; false for an empty prefix.
bool StartsWith(std::string_view text, std::string_view prefix);
/// True when `text` ends with `suffix`, compared exactly.
bool EndsWith(std::string_view text, std::string_view suffix);
/// True when `text` ends with `suffix`, ASCII letter case ignored.
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
