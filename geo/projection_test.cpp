/*
 * Checks the conversion of projected ground coordinates to longitude and latitude, from datum
 * codes and PROJ parameter text up to whole image files. One path builds a projection from a zone,
 * a datum code and a hemisphere; the other reads a fixture image and builds it from the
 * geo-reference found there. Both end in ProjectedToGeographic, whose results are compared with
 * figures worked out outside this code. Refusals show up as null handles or false returns, so a
 * handle is asserted before it is used.
 */
#include "geo/projection.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "geo/image_loader.h"
#include "geotiff_fixture.h"

namespace {

TEST(Projection, EllipsoidsAndParameterText)
{
    EXPECT_STREQ(EllipsoidForDatum(0), "WGS84");
    EXPECT_STREQ(EllipsoidForDatum(1), "clrk66");
    EXPECT_STREQ(EllipsoidForDatum(5), "WGS72");
    EXPECT_STREQ(EllipsoidForDatum(6), "WGS84");
    // Codes 2, 3 and 4 sit between accepted ones, so a range check in place of a lookup by code
    // would let them through.
    for (int code : {2, 3, 4, 7, -1})
        EXPECT_EQ(EllipsoidForDatum(code), nullptr) << code;
    EXPECT_EQ(UtmParameterText(17, 1, false), "+proj=utm +zone=17 +ellps=clrk66 +units=m");
    EXPECT_EQ(UtmParameterText(33, 0, true), "+proj=utm +zone=33 +ellps=WGS84 +units=m +south");
    EXPECT_EQ(UtmParameterText(17, 3, false), "");
}

// Expected figures from PROJ's invproj on the same parameters, and textbook values
// (the central meridian at the equator).
TEST(Projection, ConvertsToDegrees)
{
    struct Case {
        const char* name;
        int zone;
        int datum;
        bool southern;
        double easting, northing;
        double longitude, latitude;
    };
    // A zone's central meridian is 6 * zone - 183 degrees, so zone 17 gives -81 and zone 33 gives
    // 15, and easting 500000 lies on it. Southern northings reach 10000000 at the equator, hence
    // latitude 0 there.
    const Case kCases[] = {
        {"zone 17 WGS84", 17, 0, false, 500000.0, 4649776.22, -81.0, 41.999999957},
        {"zone 17 Clarke 1866", 17, 1, false, 500000.0, 4649776.22, -81.0, 42.001923331},
        {"zone 5 WGS72", 5, 5, false, 400000.0, 5000000.0, -154.272033647, 45.146404933},
        {"zone 33 south, equator", 33, 6, true, 500000.0, 10000000.0, 15.0, 0.0},
        {"zone 33 south", 33, 0, true, 300000.0, 6000000.0, 12.777608615, -36.124095832},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        UtmProjectionHandle projection = CreateUtmProjection(c.zone, c.datum, c.southern);
        ASSERT_TRUE(projection);
        double longitude = 0, latitude = 0;
        ASSERT_TRUE(ProjectedToGeographic(projection.get(), c.easting, c.northing, longitude, latitude));
        EXPECT_NEAR(longitude, c.longitude, 1e-6);
        // The first two rows differ only in datum and by about 0.0019 degrees of latitude, so this
        // tolerance tells the two ellipsoids apart.
        EXPECT_NEAR(latitude, c.latitude, 1e-6);
    }
}

TEST(Projection, RefusesUnknownDatumsAndZones)
{
    for (int datum : {2, 3, 4, 9})
        EXPECT_FALSE(CreateUtmProjection(17, datum)) << datum;
    // Valid UTM zones run from 1 to 60; 0 and 61 are the nearest values outside.
    for (int zone : {0, 61, 1983, -5})
        EXPECT_FALSE(CreateUtmProjection(zone, 0)) << zone;
    // Nonzero start values make a write by the refused call visible.
    double longitude = 1, latitude = 2;
    EXPECT_FALSE(ProjectedToGeographic(nullptr, 500000, 0, longitude, latitude));
    EXPECT_EQ(longitude, 1);

    UtmProjectionHandle projection = CreateUtmProjection(17, 0);
    ASSERT_TRUE(projection);
    // The handle itself is passed, not its raw pointer, and is empty afterwards.
    ReleaseProjection(projection);
    EXPECT_FALSE(projection);
}

TEST(Projection, ProjectionsOnSeveralThreads)
{
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized, so each thread writes its own element
    // without a lock.
    std::vector<double> latitudes(4, 0.0);
    for (size_t t = 0; t < latitudes.size(); ++t)
        threads.emplace_back([t, &latitudes] {
            UtmProjectionHandle projection = CreateUtmProjection(17, 0);
            double longitude = 0;
            // A failed creation skips the loop and leaves the latitude at 0, which the check after
            // the joins reports.
            for (int i = 0; i < 200 && projection; ++i)
                ProjectedToGeographic(projection.get(), 500000.0, 4649776.22, longitude, latitudes[t]);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (double latitude : latitudes)
        EXPECT_NEAR(latitude, 42.0, 1e-6);
}

// Every coordinate system GDAL wrote the fixtures in, against PROJ's cs2cs: the
// latitude/longitude of the centre of pixel (1, 2), within 0.1 seconds of arc. The
// expected values and codes come from tests/fixtures/geo/make_fixtures.sh.
TEST(CreateGeoReferenceProjection, AnyCoordinateSystemAgreesWithCs2cs)
{
    struct Case {
        const char* file;
        int epsg;  // 0: known, but no EPSG code identifies it
        GroundUnit unit;
        bool geographic;
        // Latitude comes first here, the reverse of the output order of ProjectedToGeographic.
        double latitude, longitude;
    };
    const Case kCases[] = {
        {"utm17_wgs84.tif", 32617, GroundUnit::Metres, false, 41.995260337, -80.994566777},
        {"utm17_nad83.tif", 26917, GroundUnit::Metres, false, 41.995260338, -80.994566777},
        {"stateplane_ny_ftus.tif", 2263, GroundUnit::UsFeet, false, 40.714943358, -74.014789768},
        {"web_mercator.tif", 3857, GroundUnit::Metres, false, 40.710610291, -74.001865633},
        {"british_grid.tif", 27700, GroundUnit::Metres, false, 51.501198587, -0.124679739},
        {"geographic.tif", 4326, GroundUnit::Metres, true, 40.707500000, -74.008500000},
        {"rotated.tif", 32617, GroundUnit::Metres, false, 41.998191595, -80.990766581},
        {"user_defined.tif", 0, GroundUnit::Metres, false, 41.993042147, -80.287114317},
        {"prj_only.jpg", 2263, GroundUnit::UsFeet, false, 40.714943358, -74.014789768},
    };
    // About 0.000028 degrees, roughly 3 m along a meridian.
    const double kTenthOfASecond = 0.1 / 3600.0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const ImageFileInfo info = ReadImageFileInfo(GeoFixture(c.file));
        ASSERT_TRUE(info.found) << info.status.message();
        EXPECT_TRUE(info.crs.known) << info.geo.crs;
        EXPECT_EQ(info.crs.epsg, c.epsg);
        EXPECT_EQ(info.crs.unit, c.unit);
        EXPECT_EQ(info.crs.geographic, c.geographic);
        UtmProjectionHandle projection = CreateGeoReferenceProjection(info.geo);
        ASSERT_TRUE(projection);
        double longitude = 0.0, latitude = 0.0;
        ASSERT_TRUE(ProjectedToGeographic(projection.get(), GroundX(info.geo, 1, 2), GroundY(info.geo, 1, 2), longitude,
                                          latitude));
        EXPECT_NEAR(latitude, c.latitude, kTenthOfASecond);
        EXPECT_NEAR(longitude, c.longitude, kTenthOfASecond);
    }
}

}  // namespace
