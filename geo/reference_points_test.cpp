/*
 * Runs a table of point pairs through SolveTwoPointGeoReference and compares the status code and
 * the four numbers of the geo-reference. Accepted rows state sizes and an origin worked out by
 * hand. Refused rows expect four zeros, because the solver hands back a default geo-reference with
 * the error.
 */
#include "geo/reference_points.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(SolveTwoPointGeoReference, ResolutionsFromDifferencesOriginFromTheFirstPoint)
{
    // NaN compares unequal to 0, so its row gets past the solver's zero-size test and is refused
    // by the isfinite test after it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using P = ReferencePoint;
    struct Case {
        const char* name;
        ReferencePoint first, second;
        StatusCode code;
        double pixelSizeX, pixelSizeY, originX, originY;
    };
    // First row: |1200 - 1000| / |300 - 100| = 1.0, so origin X is 1000 - 100 x 1.0 = 900 and
    // origin Y is 5000 + 50 x 1.0 = 5050. The last row spans the full int32_t range, a difference
    // of 4294967295 that needs the 64-bit subtraction.
    const Case kCases[] = {
        {"two clicks at zoom 1", P{100, 50, 1000, 5000}, P{300, 250, 1200, 4800}, StatusCode::kOk, 1.0, 1.0, 900, 5050},
        {"typed in the other order: same sizes, origin from the first point", P{100, 50, 1200, 4800},
         P{300, 250, 1000, 5000}, StatusCode::kOk, 1.0, 1.0, 1100, 4850},
        {"clicked right to left", P{300, 250, 1200, 4800}, P{100, 50, 1000, 5000}, StatusCode::kOk, 1.0, 1.0, 900,
         5050},
        {"unequal resolutions", P{0, 0, 500000, 4000000}, P{400, 100, 500200, 3999900}, StatusCode::kOk, 0.5, 1.0,
         500000, 4000000},
        {"same column", P{10, 5, 0, 0}, P{10, 50, 10, 10}, StatusCode::kInvalidArgument, 0, 0, 0, 0},
        {"same row", P{10, 5, 0, 0}, P{20, 5, 10, 10}, StatusCode::kInvalidArgument, 0, 0, 0, 0},
        // Regression: these wrote a world file with a pixel size of 0.
        {"same ground X at two pixels", P{10, 5, 100, 0}, P{20, 50, 100, 10}, StatusCode::kInvalidArgument, 0, 0, 0, 0},
        {"same ground position at two pixels", P{10, 5, 7, 7}, P{20, 50, 7, 7}, StatusCode::kInvalidArgument, 0, 0, 0,
         0},
        {"a ground value that is no number", P{0, 0, nan, 0}, P{10, 10, 10, 10}, StatusCode::kInvalidArgument, 0, 0, 0,
         0},
        {"pixels far apart", P{-2147483647 - 1, -2147483647 - 1, 0, 0},
         P{2147483647, 2147483647, 4294967295.0, 4294967295.0}, StatusCode::kOk, 1.0, 1.0, 2147483648.0, -2147483648.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TwoPointGeoReference solved = SolveTwoPointGeoReference(c.first, c.second);
        EXPECT_EQ(solved.status.code(), c.code) << solved.status.message();
        EXPECT_DOUBLE_EQ(solved.geo.pixelSizeX, c.pixelSizeX);
        EXPECT_DOUBLE_EQ(solved.geo.pixelSizeY, c.pixelSizeY);
        EXPECT_DOUBLE_EQ(solved.geo.originX, c.originX);
        EXPECT_DOUBLE_EQ(solved.geo.originY, c.originY);
    }
}

}  // namespace
