#include "geo/geotiff_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "raster/tiff_file.h"

#include "geotiff_fixture.h"
#include "test_support.h"

namespace {

TEST(ParseUtmCitation, WalksTheTokens)
{
    struct Case {
        const char* citation;
        bool found;
        int zone;
        int datum;
        int southern;
    };
    const Case kCases[] = {
        {"WGS 84 / UTM zone 17N", true, 17, 0, 0},
        {"NAD27 / UTM zone 15N", true, 15, 1, 0},
        {"UTM Zone 17, Northern Hemisphere", true, 17, 1, 0},
        {"UTM Zone 5 WGS84", true, 5, 6, 0},
        {"utm zone 12", true, 12, 1, 0},
        {"Zone 17 UTM", false, 0, 0, 0},
        {"UTM Zone 17 NAD 1983", true, 1983, 1, 0},
        {"NAD27 UTM 12 WGS84_extra", true, 12, 6, 0},
        {"UTM zone 123N", true, 12, 0, 0},  // only the first two characters
        {"UTM zone", false, 0, 0, 0},       // ZONE as the last token
        {"", false, 0, 0, 0},
        // Southern zones: the zone token ends in S, or the text says Southern.
        {"UTM zone 33S", true, 33, 0, 1},
        {"WGS 84 / UTM zone 33s", true, 33, 0, 1},
        {"UTM Zone 33, Southern Hemisphere", true, 33, 1, 1},
        {"southern hemisphere UTM zone 33", true, 33, 1, 1},
        {"UTM zone 17N, Northern Hemisphere", true, 17, 0, 0},
        {"UTM zone 33S 12", true, 12, 1, 0},  // the later whole number wins
        {"Southern only, no zone", false, 0, 0, 0},
        {"UTM zone 33S|", true, 33, 0, 1},  // GeoAsciiParamsTag text as stored
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.citation);
        GeoReference geo;
        geo.utmZone = 99;
        geo.datumFlag = 99;
        geo.isSouthern = 1;
        EXPECT_EQ(ParseUtmCitation(c.citation, geo), c.found);
        EXPECT_EQ(geo.hasUtmZone, c.found ? 1 : 0);
        EXPECT_EQ(geo.utmZone, c.zone);
        EXPECT_EQ(geo.datumFlag, c.datum);
        EXPECT_EQ(geo.isSouthern, c.southern);
    }
}

TEST(ReadGeoTiffReference, TakesTiePointScaleAndZone)
{
    TempDir dir;
    const std::string path = dir.file("geo.tif");
    ASSERT_TRUE(WriteTestGeoTiff(path, 8, 6, {}, "NAD27 / UTM zone 15N", {512000.5, 4650000.25}, {0.5, 0.75}));
    GeoReference geo;
    Status status;
    ASSERT_TRUE(ReadGeoTiffReference(path, geo, &status)) << status.message();
    EXPECT_DOUBLE_EQ(geo.originX, 512000.5);
    EXPECT_DOUBLE_EQ(geo.originY, 4650000.25);
    EXPECT_DOUBLE_EQ(geo.pixelSizeX, 0.5);
    EXPECT_DOUBLE_EQ(geo.pixelSizeY, 0.75);
    EXPECT_EQ(geo.utmZone, 15);
    EXPECT_EQ(geo.hasUtmZone, 1);
    EXPECT_EQ(geo.datumFlag, 1);
    EXPECT_EQ(geo.isSouthern, 0);
}

TEST(ReadGeoTiffReference, FallsBackOnAsciiParamsAndNeedsAZone)
{
    TempDir dir;
    struct Case {
        const char* name;
        TestGeoTiffOptions options;
        bool found;
        int zone;
    };
    TestGeoTiffOptions asciiOnly;
    asciiOnly.asciiParams = "WGS 84 / UTM zone 33S|";
    TestGeoTiffOptions noZone;
    noZone.citation = "Lambert Conformal Conic";
    TestGeoTiffOptions noKeys;
    noKeys.writeGeoKeys = false;
    const Case kCases[] = {
        {"GeoAsciiParams when there is no citation key", asciiOnly, true, 33},
        {"citation without a zone", noZone, false, 0},
        {"tie point and scale but no keys", noKeys, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TestGeoTiffOptions options = c.options;
        options.origin = {100.0, 200.0};
        options.pixelSize = {2.0, 3.0};
        const std::string path = dir.file("keys.tif");
        ASSERT_TRUE(WriteTestGeoTiff(path, 4, 4, {}, options));
        GeoReference geo;
        EXPECT_EQ(ReadGeoTiffReference(path, geo), c.found);
        EXPECT_EQ(geo.utmZone, c.zone);
        EXPECT_DOUBLE_EQ(geo.originX, 100.0);
        EXPECT_DOUBLE_EQ(geo.pixelSizeY, 3.0);
    }
}

TEST(ReadGeoTiffReference, ReadsLongCitationsWhole)
{
    TempDir dir;
    // Longer than any fixed buffer; the zone comes last so that a cut text would lose it.
    const std::string path = dir.file("long.tif");
    ASSERT_TRUE(WriteTestGeoTiff(path, 4, 4, {}, std::string(60000, 'x') + " UTM zone 18N", {1, 2}, {1, 1}));
    GeoReference geo;
    ASSERT_TRUE(ReadGeoTiffReference(path, geo));
    EXPECT_EQ(geo.utmZone, 18);

    TestGeoTiffOptions ascii;
    ascii.asciiParams = std::string(100000, 'y') + " UTM zone 19S|";
    ASSERT_TRUE(WriteTestGeoTiff(path, 4, 4, {}, ascii));
    ASSERT_TRUE(ReadGeoTiffReference(path, geo));
    EXPECT_EQ(geo.utmZone, 19);
    EXPECT_EQ(geo.isSouthern, 1);

    // A 100 kB citation key overflows the key directory's 16-bit count; whatever is
    // read back must be read safely.
    ASSERT_TRUE(WriteTestGeoTiff(path, 4, 4, {}, std::string(100000, 'z') + " UTM zone 20N", {1, 2}, {1, 1}));
    GeoReference any;
    ReadGeoTiffReference(path, any);
}

TEST(ReadGeoTiffReference, RefusesFilesThatAreNotTiff)
{
    TempDir dir;
    ASSERT_TRUE(WriteAllText(dir.file("text.tif"), "not a TIFF at all"));
    GeoReference geo;
    Status status;
    EXPECT_FALSE(ReadGeoTiffReference(dir.file("text.tif"), geo, &status));
    EXPECT_FALSE(status.ok());
    EXPECT_FALSE(ReadGeoTiffReference(dir.file("missing.tif"), geo));
}

}  // namespace

TEST(ApplyGeoTiffReference, TakesTheGeoReferenceOnlyWithAUtmZone)
{
    TempDir dir;
    const std::string path = dir.file("geo.tif");
    ASSERT_TRUE(WriteTestGeoTiff(path, 6, 5, {}, "WGS 84 / UTM zone 33S", {500000.0, 6000000.0}, {0.5, 0.25}));
    CRasterImage image;
    ASSERT_EQ(ReadTiffFile(path, image), 1);
    EXPECT_FALSE(image.isGeoReferenced);  // the pixel reader leaves the keys alone
    EXPECT_TRUE(ApplyGeoTiffReference(path, image));
    EXPECT_TRUE(image.isGeoReferenced);
    EXPECT_DOUBLE_EQ(image.geo.originX, 500000.0);
    EXPECT_DOUBLE_EQ(image.geo.originY, 6000000.0);
    EXPECT_DOUBLE_EQ(image.geo.pixelSizeX, 0.5);
    EXPECT_DOUBLE_EQ(image.geo.pixelSizeY, 0.25);
    EXPECT_EQ(image.geo.geoRows, 5);
    EXPECT_EQ(image.geo.geoColumns, 6);
    EXPECT_EQ(image.geo.utmZone, 33);
    EXPECT_EQ(image.geo.hasUtmZone, 1);
    EXPECT_EQ(image.geo.datumFlag, 0);
    EXPECT_EQ(image.geo.isSouthern, 1);

    ASSERT_TRUE(WriteTestGeoTiff(path, 6, 5, {}, "Lambert Conformal Conic", {1.0, 2.0}, {3.0, 4.0}));
    CRasterImage plain;
    plain.geo.originX = 77.0;
    ASSERT_EQ(ReadTiffFile(path, plain), 1);
    EXPECT_FALSE(ApplyGeoTiffReference(path, plain));
    EXPECT_FALSE(plain.isGeoReferenced);
    EXPECT_DOUBLE_EQ(plain.geo.originX, 77.0);
    EXPECT_EQ(plain.geo.hasUtmZone, 0);
}
