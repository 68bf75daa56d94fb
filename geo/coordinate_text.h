// The printed forms of coordinates and the small text functions the GeoTIFF
// citation reader uses. Pure functions, no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

/// "( %d-%.2d-%2.1f %c, %d-%.2d-%2.1f %c )", latitude first.
std::string FormatGeographicPosition(double latitude, double longitude);
/// Splits at the separator characters and at every byte below 32 taken as signed
/// (control characters and all non-ASCII bytes); no empty tokens.
std::vector<std::string> Tokenizer(std::string_view text, std::string_view separators = ",\t ");
/// Non-empty, first character '-' or a digit, every further character a digit.
bool IsIntegerText(std::string_view token);
