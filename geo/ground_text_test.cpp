#include "geo/ground_text.h"

#include <gtest/gtest.h>

#include "base/c_format.h"

namespace {

TEST(FormatGroundValue, GivesEachValueTheDecimalsItNeeds)
{
    struct Case {
        const char* name;
        double value;
        GroundTextRule rule;
        const char* expected;
    };
    // Regressions: two fixed decimals turned a 7.5 cm pixel into 0.08 (the image 7 %
    // too large), a 0.00002-degree pixel into 0.00 and a latitude/longitude status bar
    // position into "-74.03" (about 1 km steps).
    const Case kCases[] = {
        // The file form: exact, at least two decimals, at most ten.
        {"half", 0.5, {}, "0.50"},
        {"whole easting", 500000.0, {}, "500000.00"},
        {"zero", 0.0, {}, "0.00"},
        {"negative", -12.0, {}, "-12.00"},
        {"7.5 cm", 0.075, {}, "0.075"},
        {"0.15625 ft", 0.15625, {}, "0.15625"},
        {"US survey foot", 0.3048006096, {}, "0.3048006096"},
        {"three decimals", 512345.678, {}, "512345.678"},
        {"degrees", 0.00002, {}, "0.00002"},
        {"longitude", -74.02999, {}, "-74.02999"},
        {"beyond ten decimals is rounded", 1.0 / 3.0, {}, "0.3333333333"},
        {"rounding up to two", 0.999999999999, {}, "1.00"},
        {"tiny negative as before", -0.000000000001, {}, "-0.00"},
        // A field that has always shown more decimals keeps them.
        {"four at least", 0.5, {.minDecimals = 4}, "0.5000"},
        {"four at least, finer value", 0.3048006096, {.minDecimals = 4}, "0.3048006096"},
        {"six at least", 0.0, {.minDecimals = 6}, "0.000000"},
        // A position shows a tenth of its pixel; exact, it also keeps its own digits.
        {"metre image keeps two", 512345.25, {.pixelSize = 0.5}, "512345.25"},
        {"1 m pixel: two still", 500100.0, {.pixelSize = 1.0}, "500100.00"},
        {"0.1 m pixel: two (a tenth is 0.01)", 500100.0, {.pixelSize = 0.1}, "500100.00"},
        {"US foot pixel: two", 1.0, {.pixelSize = 0.3048006096}, "1.00"},
        {"7.5 cm pixel: three", 500100.0, {.pixelSize = 0.075}, "500100.000"},
        {"degree pixel: six", -74.03, {.pixelSize = 0.00002}, "-74.030000"},
        {"degree pixel, finer origin", -74.0299912345, {.pixelSize = 0.00002}, "-74.0299912345"},
        {"negative pixel size counts by its magnitude", 40.78, {.pixelSize = -0.00002}, "40.780000"},
        // Looked at only (the status bar): the tenth-of-a-pixel decimals, fixed.
        {"status bar, metres", 600100.0, {.pixelSize = 0.5, .exact = false}, "600100.00"},
        {"status bar, finer than its pixel", 600100.123, {.pixelSize = 0.5, .exact = false}, "600100.12"},
        {"status bar, degrees", -74.0299912345, {.pixelSize = 0.00002, .exact = false}, "-74.029991"},
        {"status bar, no pixel size", 3.14159, {.pixelSize = 0.0, .exact = false}, "3.14"},
        {"status bar, pixel beyond ten decimals", 1.0, {.pixelSize = 1e-12, .exact = false}, "1.0000000000"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatGroundValue(c.value, c.rule), c.expected);
    }
}

TEST(FormatGroundValue, ExactTextReadsBackAsTheValue)
{
    // Every value that ten decimals can hold comes back from its text unchanged.
    for (double value : {0.15625, 0.075, 0.00002, -74.02999, 40.78001, 1234567.891, 0.3048006096, 1640416.66665})
        for (int least : {2, 4, 6}) {
            SCOPED_TRACE(value);
            EXPECT_EQ(ParseLeadingNumber(FormatGroundValue(value, {.minDecimals = least})), value);
        }
}

TEST(GroundPixelSize, IsTheShorterSideOfAPixel)
{
    struct Case {
        const char* name;
        double pixelSizeX, pixelSizeY, rotationY, rotationX;
        double expected;
    };
    const Case kCases[] = {
        {"square", 0.5, 0.5, 0, 0, 0.5},
        {"the shorter side of an oblong pixel", 0.00002, 0.000015, 0, 0, 0.000015},
        {"turned 30 degrees, 2 m pixels", 1.7320508076, 1.7320508076, 1.0, 1.0, 2.0},
        {"one side without length", 0.0, 0.3, 0, 0, 0.3},
        {"no geo-reference", 0, 0, 0, 0, 0.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GeoReference geo;
        geo.pixelSizeX = c.pixelSizeX;
        geo.pixelSizeY = c.pixelSizeY;
        geo.rotationY = c.rotationY;
        geo.rotationX = c.rotationX;
        EXPECT_NEAR(GroundPixelSize(geo), c.expected, 1e-9);
    }
}

}  // namespace
