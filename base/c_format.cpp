// C-locale printing and the leading-number rules.
#include "base/c_format.h"

#include <locale.h>

#include <cctype>
#include <cmath>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

locale_t CLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Switches this thread to the C locale for the lifetime of the object.
class ScopedCLocale {
public:
    ScopedCLocale() : m_previous(uselocale(CLocale())) {}
    ~ScopedCLocale() { uselocale(m_previous); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t m_previous;
};

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string CFormatV(const char* format, va_list args)
{
    if (!format)
        return std::string();
    ScopedCLocale cLocale;
    char small[256];
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    if (needed < 0) {
        va_end(copy);
        return std::string(format);
    }
    if (static_cast<size_t>(needed) < sizeof small) {
        va_end(copy);
        return std::string(small, static_cast<size_t>(needed));
    }
    std::vector<char> large(static_cast<size_t>(needed) + 1);
    std::vsnprintf(large.data(), large.size(), format, copy);
    va_end(copy);
    return std::string(large.data(), static_cast<size_t>(needed));
}

std::string CFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = CFormatV(format, args);
    va_end(args);
    return text;
}

namespace {

// The leading number of `text` by the leading-number rule: its characters go into
// `number`; returns where it ends in `text`, or npos when there is none.
size_t ScanLeadingNumber(std::string_view text, std::string& number)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    // Copy at most the characters a decimal number can consist of, so that strtod
    // never reads past the view and never takes "inf", "nan" or hexadecimal forms.
    size_t j = i;
    if (j < text.size() && (text[j] == '+' || text[j] == '-'))
        number += text[j++];
    bool digits = false;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
        number += text[j++];
        digits = true;
    }
    if (j < text.size() && text[j] == '.') {
        number += text[j++];
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            number += text[j++];
            digits = true;
        }
    }
    if (!digits)
        return std::string_view::npos;
    if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-'))
            ++k;
        if (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
            number.append(text.substr(j, k - j));
            while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])))
                number += text[k++];
            j = k;
        }
    }
    return j;
}

}  // namespace

double ParseLeadingNumber(std::string_view text)
{
    std::string number;
    if (ScanLeadingNumber(text, number) == std::string_view::npos)
        return 0.0;
    return strtod_l(number.c_str(), nullptr, CLocale());
}

bool ParseWholeNumber(std::string_view text, double& value)
{
    std::string number;
    const size_t end = ScanLeadingNumber(text, number);
    if (end != text.size())
        return false;
    value = strtod_l(number.c_str(), nullptr, CLocale());
    return std::isfinite(value);
}

namespace {

// Skips leading blanks and an optional sign; returns the index of the first digit
// position and tells whether the sign was "-".
size_t SkipBlanksAndSign(std::string_view text, bool& negative)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    return i;
}

}  // namespace

int32_t ParseLeadingInteger(std::string_view text)
{
    bool negative = false;
    size_t i = SkipBlanksAndSign(text, negative);
    int64_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (value <= INT32_MAX)
            value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool ParseWholeInteger(std::string_view text, int64_t& value)
{
    bool negative = false;
    size_t i = SkipBlanksAndSign(text, negative);
    if (i >= text.size())
        return false;
    int64_t result = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        if (result > (INT64_MAX - 9) / 10)
            return false;
        result = result * 10 + (text[i] - '0');
    }
    value = negative ? -result : result;
    return true;
}
