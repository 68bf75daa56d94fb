/*
 * Checks the planar and geodesic results of MeasurePath and MeasurePolygon against fixed expected
 * values, then the planar-only and refused cases. The first test sends one pixel rectangle through
 * several coordinate systems, so the same positions must come out in metres, feet or degrees on
 * the plane but in metres on the ellipsoid. The second leaves the coordinate system unset and then
 * breaks each precondition in turn.
 */
#include "geo/measure.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Expected geodesic values come from PROJ through pyproj (Geod.inv and
// Geod.polygon_area_perimeter on the ellipsoid of the system's geographic CRS), as
// tests/fixtures/control_points/expected_measures.py prints them; planar ones from the
// world-file values by hand.
TEST(Measure, PlanarAndGeodesicLengthsAndAreas)
{
    // Rows below fill this by position, so a new or moved field must be matched in each row;
    // swapped doubles would still compile.
    struct Case {
        const char* name;
        const char* crs;
        double originX, originY, pixelSizeX, pixelSizeY, rotationY, rotationX;
        double geodesicSegments[3], geodesicArea, geodesicPerimeter;
        double segments[3], area, perimeter;
    };
    const Case kCases[] = {
        {"UTM 17N NAD83 in metres, turned",
         "EPSG:26917",
         500000.0,
         4400000.0,
         0.5,
         0.5,
         0.05,
         0.05,
         {502.694858, 402.155886, 502.694858},
         202161.696618,
         1809.701490,
         {502.4937810560445, 401.99502484483562, 502.4937810560445},
         202000.0,
         1808.9776117},
        {"New York Long Island in US feet",
         "EPSG:2263",
         980000.0,
         200000.0,
         2.0,
         2.0,
         0.0,
         0.0,
         {609.602657, 487.682081, 609.602546},
         297292.265961,
         2194.569366,
         {2000, 1600, 2000},
         3200000.0,
         7200.0},
        {"latitude and longitude",
         "EPSG:4326",
         -82.5,
         40.0,
         0.001,
         0.001,
         0.0,
         0.0,
         {85393.409130, 88821.567497, 86381.564176},
         7628782042.754272,
         349418.108300,
         {1.0, 0.8, 1.0},
         0.8,
         3.6},
    };
    // Four corners give an open path of three segments; only the polygon adds the side back to the
    // first. With 0.5 pixels and 0.05 rotation, 1000 columns move 500 and 50 on the ground, hypot
    // 502.49, and the area is 800000 * (0.25 + 0.0025) = 202000.
    const std::vector<ImagePosition> square = {{0, 0}, {1000, 0}, {1000, 800}, {0, 800}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GeoReference geo;
        geo.crs = c.crs;
        geo.originX = c.originX;
        geo.originY = c.originY;
        geo.pixelSizeX = c.pixelSizeX;
        geo.pixelSizeY = c.pixelSizeY;
        geo.rotationY = c.rotationY;
        geo.rotationX = c.rotationX;
        const PathMeasure path = MeasurePath(geo, square);
        ASSERT_TRUE(path.status.ok()) << path.status.message();
        ASSERT_TRUE(path.hasGeodesic) << path.geodesicStatus.message();
        // Asserted, not expected, because the loop below indexes both vectors up to 2.
        ASSERT_EQ(path.segments.size(), 3u);
        ASSERT_EQ(path.geodesicSegments.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            // Planar values run from 0.8 degrees to 2000 feet, so their tolerance is relative;
            // geodesic ones are metres in each case and take an absolute one.
            EXPECT_NEAR(path.segments[i], c.segments[i], 1e-9 * c.segments[i]);
            EXPECT_NEAR(path.geodesicSegments[i], c.geodesicSegments[i], 1e-3);  // 1 mm
        }
        EXPECT_NEAR(path.geodesicLength, c.geodesicSegments[0] + c.geodesicSegments[1] + c.geodesicSegments[2], 1e-3);
        const PolygonMeasure polygon = MeasurePolygon(geo, square);
        ASSERT_TRUE(polygon.status.ok()) << polygon.status.message();
        ASSERT_TRUE(polygon.hasGeodesic);
        EXPECT_NEAR(polygon.area, c.area, 1e-9 * c.area);
        EXPECT_NEAR(polygon.perimeter, c.perimeter, 1e-9 * c.perimeter);
        EXPECT_NEAR(polygon.geodesicArea, c.geodesicArea, 1e-3);  // 1 mm^2
        EXPECT_NEAR(polygon.geodesicPerimeter, c.geodesicPerimeter, 1e-3);
        // Clockwise or not, the same area.
        const PolygonMeasure reversed = MeasurePolygon(geo, {square.rbegin(), square.rend()});
        // Reversing flips the sign of both area sums, which MeasurePolygon drops with fabs.
        EXPECT_NEAR(reversed.geodesicArea, polygon.geodesicArea, 1e-6);
        EXPECT_NEAR(reversed.area, polygon.area, 1e-6);
    }
}

TEST(Measure, PlanarOnlyWithoutACoordinateSystemAndRefusals)
{
    GeoReference geo;
    geo.originX = 100.0;
    geo.originY = 200.0;
    geo.pixelSizeX = geo.pixelSizeY = 0.25;
    const PathMeasure path = MeasurePath(geo, {{0, 0}, {3, 4}, {3, 0}});
    ASSERT_TRUE(path.status.ok());
    // At 0.25 per pixel, (3, 4) pixels is hypot(0.75, 1.0) = 1.25, and 4 rows back is 1.0.
    EXPECT_DOUBLE_EQ(path.length, 1.25 + 1.0);
    EXPECT_FALSE(path.hasGeodesic);
    // An unknown system fails only the geodesic status; the planar status stays ok.
    EXPECT_TRUE(path.geodesicStatus.isNotFound());

    EXPECT_TRUE(MeasurePath(geo, {{1, 1}}).status.isInvalidArgument());
    EXPECT_TRUE(MeasurePolygon(geo, {{1, 1}, {2, 2}}).status.isInvalidArgument());
    // Two positions are enough for a path, so this refusal comes from the geo-reference check.
    EXPECT_TRUE(MeasurePath(GeoReference{}, {{1, 1}, {2, 2}}).status.isInvalidArgument());
}

}  // namespace
