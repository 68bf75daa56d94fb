/*
 * Runs two table-driven tests: one on text parsed into latitude and longitude, one on typed text
 * turned into a pixel of a geo-referenced image. Each table row is one case, and SCOPED_TRACE
 * names it when a check fails. The first test compares numbers in degrees and also lists texts
 * that must be refused. The second builds its geo-references by hand, so no image file is read.
 */
#include "geo/go_to_position.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(ParseGeographicPosition, DecimalAndDegreesMinutesSeconds)
{
    struct Case {
        const char* text;
        double latitude, longitude;
    };
    // The minus stands outside the sum because minutes and seconds add to the size of the angle:
    // about 39.912306 and -82.985389.
    const double dms = 39 + 54 / 60.0 + 44.3 / 3600.0, dmsW = -(82 + 59 / 60.0 + 7.4 / 3600.0);
    // Without letters, latitude comes first. An even count of bare numbers is split in half: "12
    // 30 45 15" is 12 + 30/60 = 12.5 and 45 + 15/60 = 45.25.
    const Case kCases[] = {
        {"39.9123, -82.9854", 39.9123, -82.9854},
        {"39.9123 -82.9854", 39.9123, -82.9854},
        {"39.9123N 82.9854W", 39.9123, -82.9854},
        {"N39.9123 W82.9854", 39.9123, -82.9854},
        {"82.9854 W, 39.9123 N", 39.9123, -82.9854},  // the letters put longitude first
        {"( 39-54-44.3 N, 82-59-7.4 W )", dms, dmsW},  // as the status bar prints it
        {"39 54 44.3 N 82 59 7.4 W", dms, dmsW},
        {"39\xC2\xB0"
         "54'44.3\"N 82\xC2\xB0"
         "59'7.4\"W",
         dms, dmsW},
        {"39 54 44.3 -82 59 7.4", dms, dmsW},
        {"-33-52-12 , 151-12-30", -(33 + 52 / 60.0 + 12 / 3600.0), 151 + 12 / 60.0 + 30 / 3600.0},
        {"12 30 45 15", 12.5, 45.25},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        double latitude = 0.0, longitude = 0.0;
        std::string error;
        ASSERT_TRUE(ParseGeographicPosition(c.text, latitude, longitude, &error)) << error;
        EXPECT_NEAR(latitude, c.latitude, 1e-12);
        EXPECT_NEAR(longitude, c.longitude, 1e-12);
    }
    // Among the reasons for refusal: numbers that do not split evenly, degrees out of range, 61
    // minutes, a fraction before a smaller unit, two latitudes, a sign together with a letter.
    const char* const kRefused[] = {
        "",          "39.9",       "39.9 -82.9 12", "91 10",   "10 181", "39 61 00 N 82 00 00 W", "39.5 30 N 82 W",
        "39 N 40 S", "-39 S 82 W", "39x 82",        "1, 2, 3", "N W",
    };
    for (const char* text : kRefused) {
        SCOPED_TRACE(text);
        double latitude = 0.0, longitude = 0.0;
        EXPECT_FALSE(ParseGeographicPosition(text, latitude, longitude));
    }
}

TEST(LocateTypedPosition, GroundOrLatitudeLongitudeToThePixel)
{
    GeoReference utm;
    utm.crs = "EPSG:26917";
    utm.originX = 500000.0;
    utm.originY = 4400000.0;
    // Both sizes are positive though northing falls as rows grow: column 300.25 gives 500000 +
    // 150.125, row 200.5 gives 4400000 - 100.25.
    utm.pixelSizeX = utm.pixelSizeY = 0.5;
    GeoReference citation = utm;  // a UTM zone from the citation only, WGS 84
    citation.crs.clear();
    citation.hasUtmZone = 1;
    citation.utmZone = 17;
    citation.datumFlag = 6;
    GeoReference unknown = utm;
    unknown.crs.clear();
    struct Case {
        const char* name;
        const GeoReference* geo;
        TypedPositionForm form;
        const char* text;
        StatusCode code;
        double column, row;
        // Whole numbers are pixel centres, so the image starts at -0.5, and that edge counts as
        // inside. A position outside still has status kOk.
        bool inside;
    };
    // The latitudes and longitudes of ground (500150.125, 4399899.75), the centre of
    // pixel (300.25, 200.5), come from pyproj (EPSG:26917 to EPSG:4269, and the UTM
    // zone on WGS 84 to EPSG:4326).
    const Case kCases[] = {
        {"ground", &utm, TypedPositionForm::kGround, "500150.125 4399899.75", StatusCode::kOk, 300.25, 200.5, true},
        {"ground with a comma", &utm, TypedPositionForm::kGround, "500150.125, 4399899.75", StatusCode::kOk, 300.25,
         200.5, true},
        {"latitude and longitude", &utm, TypedPositionForm::kGeographic, "39.749004235019, -80.998247665097",
         StatusCode::kOk, 300.25, 200.5, true},
        {"through the citation's zone", &citation, TypedPositionForm::kGeographic, "39.749004233996 -80.998247665097",
         StatusCode::kOk, 300.25, 200.5, true},
        {"left of the image", &utm, TypedPositionForm::kGround, "499999.7 4399899.75", StatusCode::kOk, -0.6, 200.5,
         false},
        {"below the image", &utm, TypedPositionForm::kGround, "500150.125 4399699.7", StatusCode::kOk, 300.25, 600.6,
         false},
        {"on the outer edge", &utm, TypedPositionForm::kGround, "499999.75 4400000.25", StatusCode::kOk, -0.5, -0.5,
         true},
        {"not two numbers", &utm, TypedPositionForm::kGround, "500150 4399899 7", StatusCode::kInvalidArgument, 0, 0,
         false},
        {"degrees as ground", &utm, TypedPositionForm::kGround, "39-54-44 N", StatusCode::kInvalidArgument, 0, 0,
         false},
        {"no coordinate system", &unknown, TypedPositionForm::kGeographic, "39.7 -81", StatusCode::kNotFound, 0, 0,
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TypedPosition position = LocateTypedPosition(c.text, c.form, *c.geo, 1000, 600);
        EXPECT_EQ(position.status.code(), c.code) << position.status.message();
        // A failed case has only placeholder zeros for its position.
        if (c.code != StatusCode::kOk)
            continue;
        // At 0.5 m pixels this is 0.05 mm. The table's two latitudes differ by about 0.0002 pixel,
        // so confusing their datums would fail.
        EXPECT_NEAR(position.pixel.column, c.column, 1e-4);
        EXPECT_NEAR(position.pixel.row, c.row, 1e-4);
        EXPECT_EQ(position.inside, c.inside);
    }
}

}  // namespace
