/*
 * Checks the printed position format and the text functions behind citation parsing, mostly
 * through tables of inputs and expected results. Each table loop names its row with SCOPED_TRACE,
 * so a failed expectation, which does not stop the loop, can be traced to its input. ToUpperAscii
 * and StartsWith are covered here too, though they are not declared in the included header itself.
 */
#include "geo/coordinate_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FormatGeographicPosition, PrintsDegreesMinutesSecondsWithHemispheres)
{
    struct Case {
        const char* name;
        double latitude;
        double longitude;
        const char* expected;
    };
    // For 45.5125, the fraction 0.5125 gives 30.75 minutes: 30 whole minutes and 45.0 seconds. The
    // sign shows only in the hemisphere letter, and zero counts as N and E.
    const Case kCases[] = {
        {"origin", 0.0, 0.0, "( 0-00-0.0 N, 0-00-0.0 E )"},
        {"north west", 45.5125, -120.5, "( 45-30-45.0 N, 120-30-0.0 W )"},
        {"south east", -33.25, 151.0083333333, "( 33-15-0.0 S, 151-00-30.0 E )"},
        // Seconds of 59.95 and more print as 60.0 without a carry into the minutes.
        {"no carry", 10.0 + 59.96 / 3600.0, 0.0, "( 10-00-60.0 N, 0-00-0.0 E )"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatGeographicPosition(c.latitude, c.longitude), c.expected);
    }
}

TEST(Tokenizer, SplitsAtSeparatorsControlAndNonAsciiBytes)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    const Case kCases[] = {
        {"citation", "WGS 84 / UTM zone 17N", {"WGS", "84", "/", "UTM", "zone", "17N"}},
        {"runs of separators", "a,,b", {"a", "b"}},
        {"tabs and line ends", "\tUTM\r\nzone\t5 ", {"UTM", "zone", "5"}},
        {"degree sign splits", "45\xC2\xB0N", {"45", "N"}},
        {"quotes are plain", "\"a b\"", {"\"a", "b\""}},
        {"empty", "", {}},
        {"only separators", " ,\t,", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tokenizer(c.text), c.expected);
    }
    // Passing separators replaces the default set, so the space stays inside "b c".
    EXPECT_EQ(Tokenizer("a|b c", "|"), (std::vector<std::string>{"a", "b c"}));
}

TEST(TextFunctions, IntegerTestUpperCaseAndPrefix)
{
    // A lone "-" passes because only characters after the first must be digits.
    for (const char* yes : {"17", "-5", "-", "0"}) {
        SCOPED_TRACE(yes);
        EXPECT_TRUE(IsIntegerText(yes));
    }
    for (const char* no : {"17N", "5.0", "+5", "", "1-2", " 5"}) {
        SCOPED_TRACE(no);
        EXPECT_FALSE(IsIntegerText(no));
    }

    // The two UTF-8 bytes of the accented letter must come through unchanged.
    EXPECT_EQ(ToUpperAscii("utm Zone 17n \xC3\xA9"), "UTM ZONE 17N \xC3\xA9");

    struct Case {
        const char* text;
        const char* prefix;
        bool expected;
    };
    // An empty prefix matches nothing here, unlike the standard library's starts_with.
    const Case kCases[] = {
        {"WGS84", "WGS84", true}, {"WGS84ABC", "WGS84", true}, {"WGS8", "WGS84", false}, {"WGS84", "", false},
        {"", "", false},          {"wgs84", "WGS84", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.prefix);
        EXPECT_EQ(StartsWith(c.text, c.prefix), c.expected);
    }
}

}  // namespace
