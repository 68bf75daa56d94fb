// Numbers in files and texts are printed and read in the C locale, whatever locale
// the process runs in: a Qt application sets the process locale from the environment,
// which would otherwise turn "%2.2f" into "0,50" and break every file we write.
// These helpers take the printf formats of the file formats and dialogs as they stand.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

/// printf into a std::string, always in the C locale.
std::string CFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// vprintf into a std::string, always in the C locale (for library message callbacks).
std::string CFormatV(const char* format, va_list args);

/// The leading-number rule: leading blanks skipped, the longest leading decimal
/// number taken (sign, digits, fraction, exponent); 0 when there is none.
double ParseLeadingNumber(std::string_view text);

/// The leading-integer rule: leading white space skipped, an optional sign, then
/// digits up to the first other character; 0 when there are none. Values beyond the
/// 32-bit range are clamped to it.
int32_t ParseLeadingInteger(std::string_view text);

/// True when `text` is, after optional blanks, a whole decimal integer and nothing else
/// (used by the command line to refuse "12abc" where a number is expected).
bool ParseWholeInteger(std::string_view text, int64_t& value);

/// True when `text` is, after optional blanks, one decimal number by the leading-number
/// rule and nothing else, and a finite double (the command line's number arguments).
bool ParseWholeNumber(std::string_view text, double& value);
