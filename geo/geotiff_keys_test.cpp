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
        {"UTM zone", false, 0, 0, 0},  // ZONE as the last token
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

// Regression: the tie point (outer corner of the upper-left pixel) was taken as the
// origin (its centre), putting every GeoTIFF half a pixel off.
TEST(ReadGeoTiffReference, TakesTiePointScaleAndZone)
{
    TempDir dir;
    const std::string path = dir.file("geo.tif");
    ASSERT_TRUE(WriteTestGeoTiff(path, 8, 6, {}, "NAD27 / UTM zone 15N", {512000.5, 4650000.25}, {0.5, 0.75}));
    GeoReference geo;
    Status status;
    ASSERT_TRUE(ReadGeoTiffReference(path, geo, &status)) << status.message();
    EXPECT_DOUBLE_EQ(geo.originX, 512000.75);
    EXPECT_DOUBLE_EQ(geo.originY, 4649999.875);
    EXPECT_DOUBLE_EQ(geo.pixelSizeX, 0.5);
    EXPECT_DOUBLE_EQ(geo.pixelSizeY, 0.75);
    EXPECT_EQ(geo.utmZone, 15);
    EXPECT_EQ(geo.hasUtmZone, 1);
    EXPECT_EQ(geo.datumFlag, 1);
    EXPECT_EQ(geo.isSouthern, 0);
}

// Regression: a GeoTIFF whose citation named no UTM zone lost its tie point and scale.
TEST(ReadGeoTiffReference, PlacesTheImageWithOrWithoutAZone)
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
    TestGeoTiffOptions noScale;
    noScale.writePixelScale = false;
    TestGeoTiffOptions noTiePoint;
    noTiePoint.writeTiePoint = false;
    const Case kCases[] = {
        {"GeoAsciiParams when there is no citation key", asciiOnly, true, 33},
        {"citation without a zone", noZone, true, 0},
        {"tie point and scale but no keys", noKeys, true, 0},
        {"tie point without a scale", noScale, false, 0},
        {"scale without a tie point", noTiePoint, false, 0},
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
        EXPECT_DOUBLE_EQ(geo.originX, c.found ? 101.0 : 0.0);
        EXPECT_DOUBLE_EQ(geo.pixelSizeY, c.found ? 3.0 : 0.0);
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

// GeoTIFFs written by GDAL in several coordinate systems; the expected origin (centre
// of the upper-left pixel), pixel size and rotation come from gdalinfo -json, as
// tests/fixtures/geo/make_fixtures.sh prints them.
TEST(ReadGeoTiffReference, PlacesGdalGeoTiffsAsGdalDoes)
{
    struct Case {
        const char* file;
        double originX, originY, pixelSizeX, pixelSizeY, rotationY, rotationX;
    };
    const Case kCases[] = {
        {"utm17_wgs84.tif", 500150.0, 4649850.0, 300, 300, 0, 0},
        {"utm17_nad83.tif", 500150.0, 4649850.0, 300, 300, 0, 0},
        {"stateplane_ny_ftus.tif", 980050.0, 199950.0, 100, 100, 0, 0},
        {"web_mercator.tif", -8237950.0, 4969950.0, 100, 100, 0, 0},
        {"british_grid.tif", 530050.0, 179950.0, 100, 100, 0, 0},
        {"geographic.tif", -74.0095, 40.7095, 0.001, 0.001, 0, 0},
        {"pixel_is_point.tif", 500150.0, 4649850.0, 300, 300, 0, 0},
        {"rotated.tif", 500204.903811, 4649945.096189, 259.807621, 259.807621, 150, 150},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        GeoReference geo;
        Status status;
        ASSERT_TRUE(ReadGeoTiffReference(GeoFixture(c.file), geo, &status)) << status.message();
        EXPECT_NEAR(geo.originX, c.originX, 1e-6);
        EXPECT_NEAR(geo.originY, c.originY, 1e-6);
        EXPECT_NEAR(geo.pixelSizeX, c.pixelSizeX, 1e-6);
        EXPECT_NEAR(geo.pixelSizeY, c.pixelSizeY, 1e-6);
        EXPECT_NEAR(geo.rotationY, c.rotationY, 1e-6);
        EXPECT_NEAR(geo.rotationX, c.rotationX, 1e-6);
    }
}

// Ground control points that GDAL wrote as many tie points with no pixel scale: the
// expected placement is GDAL's GCPsToGeoTransform of them and the RMS of their
// residuals, as tests/fixtures/control_points/make_fixtures.sh prints them. GDAL
// writes PixelIsPoint points half a pixel up and left; both files place the same.
TEST(ReadGeoTiffReference, PlacesByTheAffineFitOfManyTiePoints)
{
    struct Case {
        const char* file;
        bool placed;
        int points;
        double originX, originY, pixelSizeX, pixelSizeY, rotationY, rotationX, rms;
    };
    const Case kCases[] = {
        {"gcps.tif", true, 5, 500017.9, 4649987.2, 30, 29, 4, 5, 1},
        {"gcps_point.tif", true, 5, 500017.9, 4649987.2, 30, 29, 4, 5, 1},
        {"gcps_two.tif", false},  // too few for an affine fit
        {"gcps_line.tif", false},  // on one line
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(TILVANE_SOURCE_DIR) + "/tests/fixtures/control_points/" + c.file;
        GeoReference geo;
        ControlPointFit fit;
        EXPECT_EQ(ReadGeoTiffReference(path, geo, nullptr, &fit), c.placed);
        EXPECT_EQ(geo.crs, "EPSG:26917");  // the keys name it either way
        const ControlPointFit read = ReadGeoTiffTiePointFit(path);
        EXPECT_EQ(read.status.ok(), c.placed) << read.status.message();
        if (!c.placed)
            continue;
        EXPECT_NEAR(geo.originX, c.originX, 1e-6);
        EXPECT_NEAR(geo.originY, c.originY, 1e-6);
        EXPECT_NEAR(geo.pixelSizeX, c.pixelSizeX, 1e-9);
        EXPECT_NEAR(geo.pixelSizeY, c.pixelSizeY, 1e-9);
        EXPECT_NEAR(geo.rotationY, c.rotationY, 1e-9);
        EXPECT_NEAR(geo.rotationX, c.rotationX, 1e-9);
        EXPECT_EQ(read.enabledPoints, c.points);
        EXPECT_NEAR(read.rmsGround, c.rms, 1e-9);
    }
}

TEST(ReadGeoTiffReference, HonoursTheRasterPositionOfTheTiePoint)
{
    TempDir dir;
    TestGeoTiffOptions options;
    options.tieRaster = {10.0, 4.0};  // the corner of pixel (10, 4) lies at 1000, 2000
    options.origin = {1000.0, 2000.0};
    options.pixelSize = {2.0, 0.5};
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("tie.tif"), 4, 4, {}, options));
    GeoReference geo;
    ASSERT_TRUE(ReadGeoTiffReference(dir.file("tie.tif"), geo));
    EXPECT_DOUBLE_EQ(geo.originX, 1000.0 - 10 * 2.0 + 1.0);
    EXPECT_DOUBLE_EQ(geo.originY, 2000.0 + 4 * 0.5 - 0.25);
}

// Regression (found by fuzzing): a raster-type key stored as DOUBLE was copied, eight
// bytes, into a two-byte value. A key of the wrong type counts as missing: the tie
// point is then the corner of its pixel, as for PixelIsArea.
TEST(ReadGeoTiffReference, TakesTypeKeysOfTheWrongTypeAsMissing)
{
    TempDir dir;
    TestGeoTiffOptions options;
    options.typeKeysAsDoubles = true;  // the raster type says PixelIsPoint, as a DOUBLE
    options.origin = {1000.0, 2000.0};
    options.pixelSize = {2.0, 2.0};
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("doubles.tif"), 4, 4, {}, options));
    GeoReference geo;
    ASSERT_TRUE(ReadGeoTiffReference(dir.file("doubles.tif"), geo));
    EXPECT_DOUBLE_EQ(geo.originX, 1001.0);
    EXPECT_DOUBLE_EQ(geo.originY, 1999.0);
}

// Regression: a TIFF written from a GeoTIFF (save, crop, reduce, convert) carried no
// GeoTIFF tags, so its projection was lost.
TEST(GeoTiffFields, WrittenTagsReadBackAsTheyWere)
{
    TempDir dir;
    struct Case {
        const char* name;
        GeoReference geo;
        int zone;  // the UTM zone read back from the citation; 0 for none
    };
    GeoReference utm{500150.0, 4649850.0, 300.0, 300.0};
    utm.crs = "EPSG:32617";
    GeoReference feet{980050.0, 199950.0, 100.0, 100.0};
    feet.crs = "EPSG:2263";
    GeoReference degrees{-74.0095, 40.7095, 0.001, 0.001};
    degrees.crs = "EPSG:4326";
    GeoReference turned{500204.903811, 4649945.096189, 259.807621, 259.807621, 150.0, 150.0};
    turned.crs = "EPSG:32617";
    GeoReference citationOnly{1000.25, 4999.75, 0.5, 0.5};
    citationOnly.hasUtmZone = 1;
    citationOnly.utmZone = 33;
    citationOnly.isSouthern = 1;
    const Case kCases[] = {
        {"UTM by EPSG code", utm, 17},
        {"State Plane in US feet", feet, 0},
        {"geographic", degrees, 0},
        {"rotated: a transformation matrix", turned, 17},
        {"a UTM zone known only from a citation", citationOnly, 33},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("written.tif");
        Status status;
        ASSERT_TRUE(WriteTiffFile(path, GreyRampImage(4, 3), &status, GeoTiffFields(c.geo))) << status.message();
        GeoReference back;
        ASSERT_TRUE(ReadGeoTiffReference(path, back, &status)) << status.message();
        EXPECT_NEAR(back.originX, c.geo.originX, 1e-6);
        EXPECT_NEAR(back.originY, c.geo.originY, 1e-6);
        EXPECT_NEAR(back.pixelSizeX, c.geo.pixelSizeX, 1e-9);
        EXPECT_NEAR(back.pixelSizeY, c.geo.pixelSizeY, 1e-9);
        EXPECT_NEAR(back.rotationX, c.geo.rotationX, 1e-9);
        EXPECT_NEAR(back.rotationY, c.geo.rotationY, 1e-9);
        EXPECT_EQ(back.crs, c.geo.crs);
        EXPECT_EQ(back.utmZone, c.zone);
        EXPECT_EQ(back.isSouthern, c.geo.isSouthern);
    }
    EXPECT_TRUE(GeoTiffFields(GeoReference{}).empty());  // places nothing: no tags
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

TEST(ApplyGeoTiffReference, TakesTheGeoReferenceTheTagsGive)
{
    TempDir dir;
    const std::string path = dir.file("geo.tif");
    ASSERT_TRUE(WriteTestGeoTiff(path, 6, 5, {}, "WGS 84 / UTM zone 33S", {500000.0, 6000000.0}, {0.5, 0.25}));
    CRasterImage image;
    ASSERT_EQ(ReadTiffFile(path, image), 1);
    EXPECT_FALSE(image.isGeoReferenced);  // the pixel reader leaves the keys alone
    EXPECT_TRUE(ApplyGeoTiffReference(path, image));
    EXPECT_TRUE(image.isGeoReferenced);
    EXPECT_DOUBLE_EQ(image.geo.originX, 500000.25);
    EXPECT_DOUBLE_EQ(image.geo.originY, 5999999.875);
    EXPECT_DOUBLE_EQ(image.geo.pixelSizeX, 0.5);
    EXPECT_DOUBLE_EQ(image.geo.pixelSizeY, 0.25);
    EXPECT_EQ(image.geo.geoRows, 5);
    EXPECT_EQ(image.geo.geoColumns, 6);
    EXPECT_EQ(image.geo.utmZone, 33);
    EXPECT_EQ(image.geo.hasUtmZone, 1);
    EXPECT_EQ(image.geo.datumFlag, 0);
    EXPECT_EQ(image.geo.isSouthern, 1);

    TestGeoTiffOptions noScale;
    noScale.citation = "Lambert Conformal Conic";
    noScale.writePixelScale = false;
    ASSERT_TRUE(WriteTestGeoTiff(path, 6, 5, {}, noScale));
    CRasterImage plain;
    plain.geo.originX = 77.0;
    ASSERT_EQ(ReadTiffFile(path, plain), 1);
    EXPECT_FALSE(ApplyGeoTiffReference(path, plain));
    EXPECT_FALSE(plain.isGeoReferenced);
    EXPECT_DOUBLE_EQ(plain.geo.originX, 77.0);
    EXPECT_EQ(plain.geo.hasUtmZone, 0);
}
