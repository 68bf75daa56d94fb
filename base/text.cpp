// Small ASCII text helpers shared by every layer.
#include "base/text.h"

// Checks sizes before taking each substring, so a text shorter than the prefix or suffix gives
// false. The comparison without case works on upper-cased copies, which leaves bytes outside a-z
// unchanged.
std::string ToUpperAscii(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return !prefix.empty() && text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    // An empty suffix matches every text, unlike StartsWith's empty prefix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           ToUpperAscii(text.substr(text.size() - suffix.size())) == ToUpperAscii(suffix);
}
