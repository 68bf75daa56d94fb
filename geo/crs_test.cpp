// Changing the linear unit of a coordinate system with a scale factor.
#include "geo/crs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geo/projection.h"

namespace {

// Latitude/longitude of a point given in `crs`; NaN when it cannot be converted.
std::pair<double, double> LatLon(const std::string& crs, double x, double y)
{
    UtmProjectionHandle projection = CreateCrsProjection(crs);
    double longitude = 0.0, latitude = 0.0;
    if (!ProjectedToGeographic(projection.get(), x, y, longitude, latitude))
        return {std::nan(""), std::nan("")};
    return {latitude, longitude};
}

// Regression: a scale factor changed the values but not their coordinate system, so
// positions in feet were read as metres.
TEST(ChangeCrsLinearUnit, FollowsFactorsBetweenMetresAndFeetAndRefusesTheRest)
{
    struct Case {
        const char* name;
        const char* crs;
        double factor;
        bool changes;  // false: refused
        GroundUnit unit;  // of the changed system
        const char* changedName;
    };
    const Case kCases[] = {
        {"UTM metres to US survey feet", "EPSG:26917", 3.2808333333, true, GroundUnit::UsFeet,
         "NAD83 / UTM zone 17N (ftUS)"},
        {"UTM metres to international feet", "EPSG:26917", 3.2808398950, true, GroundUnit::InternationalFeet,
         "NAD83 / UTM zone 17N (ft)"},
        {"State Plane US feet to metres", "EPSG:2263", 0.3048006096, true, GroundUnit::Metres,
         "NAD83 / New York Long Island"},
        {"US survey feet to international feet", "EPSG:2263", 1.000002, true, GroundUnit::InternationalFeet,
         "NAD83 / New York Long Island (ft)"},
        {"a factor of no unit", "EPSG:26917", 2.0, false, GroundUnit::Metres, ""},
        {"the preset typed to four decimals", "EPSG:26917", 3.2808, false, GroundUnit::Metres, ""},
        {"a factor of 0", "EPSG:26917", 0.0, false, GroundUnit::Metres, ""},
        {"a negative factor", "EPSG:26917", -3.2808333333, false, GroundUnit::Metres, ""},
        {"not a number", "EPSG:26917", std::numeric_limits<double>::quiet_NaN(), false, GroundUnit::Metres, ""},
        {"latitude/longitude", "EPSG:4326", 3.2808333333, false, GroundUnit::Metres, ""},
        {"a text PROJ does not read", "PROJCS[nonsense]", 3.2808333333, false, GroundUnit::Metres, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string changed = "untouched";
        Status status;
        const bool done = ChangeCrsLinearUnit(c.crs, c.factor, changed, &status);
        if (!c.changes) {
            EXPECT_FALSE(done);
            EXPECT_TRUE(status.isInvalidArgument()) << status.message();
            continue;
        }
        ASSERT_TRUE(done) << status.message();
        const CrsDescription description = DescribeCrs(changed);
        EXPECT_EQ(description.unit, c.unit);
        EXPECT_EQ(description.name, c.changedName);
        // The same place on the ground, in the new unit.
        const auto before = LatLon(c.crs, 330300.75, 4419698.75);
        const auto after = LatLon(changed, 330300.75 * c.factor, 4419698.75 * c.factor);
        EXPECT_NEAR(after.first, before.first, 1e-9);
        EXPECT_NEAR(after.second, before.second, 1e-9);
    }
    // Nothing to change: no system known, or a factor of 1.
    for (const char* crs : {"", "EPSG:26917"}) {
        std::string changed;
        EXPECT_TRUE(ChangeCrsLinearUnit(crs, crs[0] ? 1.0 : 2.0, changed));
        EXPECT_EQ(changed, crs);
    }
}

}  // namespace
