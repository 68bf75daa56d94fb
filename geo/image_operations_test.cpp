/*
 * Exercises the conversion, band-writing and world-file functions on small images made in
 * temporary folders, and judges them by the files left on disk as well as by the returned records.
 * The correctness checks mostly work by comparison: the same output is made by a second route
 * (whole image against bands, edits in memory against edits on the fly, plain file against pipe)
 * and the bytes must agree. The failure checks ask for the status, the file that its message
 * names, and the absence of output, world file and temporary. Small helpers build pixel patterns
 * and requests whose values can be worked out by hand. Each test makes its own folder, but the
 * image-size limit is shared by the process and has to be put back by the test that changes it.
 */
#include "geo/image_operations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "codec_fixtures.h"
#include "geo/geotiff_keys.h"
#include "geo/world_file.h"
#include "geotiff_fixture.h"
#include "raster/bmp_file.h"
#include "raster/jpeg_file.h"
#include "raster/pixel_edits.h"
#include "raster/region_source.h"
#include "test_support.h"

namespace {

// An image in memory written as the window writes it, placed by its own record.
ConvertImageResult WriteConvertedImage(const CRasterImage& source, bool hasGeoReference, const ImageOutput& output,
                                       const RowProgress& progress = {})
{
    MemoryBandSource rows(source);
    // The record in `source.geo` is passed on even when `hasGeoReference` is false, so the flag
    // alone decides whether the image counts as placed.
    return WriteConvertedBands(rows, source.geo, hasGeoReference, output, progress);
}

// Giving rfind the start position 0 lets it match only at the very beginning, so the rest of a
// long message is not searched. An empty prefix matches every text.
bool StartsWithText(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The low byte is 7x + 3y and the next one x + y, both modulo 256; the third stays 0. Together
// they differ for every pixel of an image up to 64 wide and 256 high, so a cut that is off by one
// column or row shows. Pixel (11, 8) gives 77 + 24 = 101 and 19, that is 0x1365.
CRasterImage Pattern(uint32_t width, uint32_t height)
{
    CRasterImage image;
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns an image.
    EXPECT_TRUE(image.Create(width, height, 24));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.SetPixel(x, y, (x * 7 + y * 3) % 256 | ((x + y) % 256) << 8);
    return image;
}

TEST(ConvertImage, EachStepAndWhereItStops)
{
    TempDir dir;
    const std::string geoTiff = dir.file("in.tif");
    // The position given here is the outer corner of the image, while a world file holds the
    // centre of the upper-left pixel. With pixels of 0.5 the expected world files therefore start
    // from 1000 + 0.25 and 5000 - 0.25.
    ASSERT_TRUE(WriteTestGeoTiff(geoTiff, 30, 20, {}, "UTM zone 17", {1000.0, 5000.0}, {0.5, 0.5}));
    const std::string plain = dir.file("plain.bmp");  // no world file: no geo-reference
    ASSERT_EQ(WriteBmpFile(plain, Pattern(30, 20)), 1);
    ASSERT_EQ(mkdir(dir.file("blocked.bpw").c_str(), 0755), 0);  // the world file's name is taken by a folder
    // Decoded once as the reference from which the expected pixels of the cuts are taken.
    CRasterImage source;
    ASSERT_TRUE(ReadImageByType(geoTiff, ImageType::Tiff, source));

    struct Case {
        const char* name;
        std::string in;
        std::string out;
        int reduce;
        std::optional<CropRectangle> crop;
        bool worldFile;
        StatusCode code;
        // Which file is named depends on the step that failed: the input for a load or a cut, the
        // output for a name that cannot be used, the world file when only that could not be
        // created.
        std::string subject;  // the file the failure message begins with
        bool imageWritten;
        uint32_t width, height;
        // For a reduction by 3 the 30 x 20 source becomes 10 x 6, the two rows left over being
        // dropped, and output pixel (9, 5) comes from (27, 15). For the crop at (2, 4) the last
        // pixel (9, 4) comes from (11, 8).
        uint32_t sourceX, sourceY;  // where output pixel (width-1, height-1) comes from
        const char* worldText;  // "" when no world file is written
    };
    // The reduction keeps the origin and makes the pixel 3 * 0.5 = 1.5; the crop keeps the pixel
    // and moves the origin to 1000.25 + 2 * 0.5 = 1001.25 and 4999.75 - 4 * 0.5 = 4997.75. The
    // crop of 6 columns from column 25 fails because 25 + 6 = 31 exceeds the width of 30. The last
    // three rows fail only at the world file, after the image was written, so they expect an error
    // and an image together.
    const Case kCases[] = {
        {"reduction moves the pixel sizes", geoTiff, dir.file("r.bmp"), 3, std::nullopt, true, StatusCode::kOk, "",
         true, 10, 6, 27, 15, "1.50\r\n0.00\r\n0.00\r\n-1.50\r\n1000.25\r\n4999.75\r\n"},
        {"crop moves the origin", geoTiff, dir.file("c.bmp"), 1, CropRectangle{2, 4, 10, 5}, true, StatusCode::kOk, "",
         true, 10, 5, 11, 8, "0.50\r\n0.00\r\n0.00\r\n-0.50\r\n1001.25\r\n4997.75\r\n"},
        {"plain copy without world file", geoTiff, dir.file("p.bmp"), 1, std::nullopt, false, StatusCode::kOk, "", true,
         30, 20, 29, 19, ""},
        {"missing source", dir.file("none.bmp"), dir.file("m.bmp"), 1, std::nullopt, false, StatusCode::kNotFound,
         dir.file("none.bmp"), false, 0, 0, 0, 0, ""},
        {"unsupported source", dir.file("a.gif"), dir.file("g.bmp"), 1, std::nullopt, false, StatusCode::kNotSupported,
         dir.file("a.gif"), false, 0, 0, 0, 0, ""},
        {"crop outside the image", geoTiff, dir.file("o.bmp"), 1, CropRectangle{25, 0, 6, 1}, false,
         StatusCode::kInvalidArgument, geoTiff, false, 0, 0, 0, 0, ""},
        {"crop and reduction at once", geoTiff, dir.file("o.bmp"), 2, CropRectangle{0, 0, 1, 1}, false,
         StatusCode::kInvalidArgument, geoTiff, false, 0, 0, 0, 0, ""},
        {"output type not written", geoTiff, dir.file("o.gif"), 1, std::nullopt, true, StatusCode::kNotSupported,
         dir.file("o.gif"), false, 0, 0, 0, 0, ""},
        {"output name without world-file form", geoTiff, dir.file("w.Tif"), 1, std::nullopt, true,
         StatusCode::kNotSupported, dir.file("w.Tif"), true, 30, 20, 29, 19, ""},
        {"source without geo-reference", plain, dir.file("n.bmp"), 1, std::nullopt, true, StatusCode::kInvalidArgument,
         plain, true, 30, 20, 29, 19, ""},
        {"world file cannot be created", geoTiff, dir.file("blocked.bmp"), 2, std::nullopt, true, StatusCode::kIoError,
         dir.file("blocked.bpw"), true, 15, 10, 28, 18, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ConvertImageRequest request;
        request.inputPath = c.in;
        request.output.path = c.out;
        request.output.reduceDivisor = c.reduce;
        request.output.crop = c.crop;
        request.output.writeWorldFile = c.worldFile;
        const ConvertImageResult result = ConvertImage(request);
        EXPECT_EQ(result.status.code(), c.code) << result.status.message();
        if (!c.subject.empty())
            EXPECT_TRUE(StartsWithText(result.status.message(), c.subject + ": ")) << result.status.message();
        // The returned path and the file on disk are checked apart: a result that names a file
        // which is not there, or leaves one it does not name, fails one of the two.
        EXPECT_EQ(result.imagePath, c.imageWritten ? c.out : "");
        EXPECT_EQ(FileExists(c.out), c.imageWritten);
        // A case without an image ends here, since everything below decodes the output.
        if (!c.imageWritten)
            continue;
        CRasterImage out;
        ASSERT_TRUE(ReadImageByType(c.out, ClassifyImageFile(c.out), out));
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(result.width, c.width);
        EXPECT_EQ(result.height, c.height);
        // TIFF pixels come back composited over black, so only BMP output is compared.
        if (c.in == geoTiff && ClassifyImageFile(c.out) == ImageType::Bmp)
            EXPECT_EQ(out.GetPixel(c.width - 1, c.height - 1), source.GetPixel(c.sourceX, c.sourceY));
        const std::string worldFile = WorldFileName(c.out, ClassifyImageFile(c.out));
        EXPECT_EQ(result.worldFilePath, *c.worldText ? worldFile : "");
        // An output name without a world-file form gives an empty name, so there is nothing to
        // look for. The case that ends in kIoError is left out because the folder made at the top
        // already holds its world file's name.
        if (*c.worldText)
            EXPECT_EQ(ReadAllText(worldFile), c.worldText);
        else if (!worldFile.empty() && c.code != StatusCode::kIoError)
            EXPECT_FALSE(FileExists(worldFile));
    }
}

TEST(ConvertImage, ImageDecodedInPartIsRefused)
{
    TempDir dir;
    const std::string bmp = dir.file("cut.bmp");
    ASSERT_EQ(WriteBmpFile(bmp, Pattern(64, 64)), 1);
    std::vector<uint8_t> bytes = ReadAllBytes(bmp);
    // A 64-pixel row takes 192 bytes, so the file has 54 + 64 * 192 = 12342 bytes and keeps 6171
    // of them: the header, 31 full rows and part of another. The header still promises 64 rows, so
    // the file is recognised and sized as before and only its pixels run out.
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(WriteAllBytes(bmp, bytes));
    ConvertImageRequest request;
    request.inputPath = bmp;
    request.output.path = dir.file("out.bmp");
    const ConvertImageResult result = ConvertImage(request);
    EXPECT_FALSE(result.status.ok());
    // The message has to name the source and not the output, because the source is what the user
    // must look at.
    EXPECT_TRUE(StartsWithText(result.status.message(), bmp + ": the image could not be decoded completely"))
        << result.status.message();
    EXPECT_TRUE(result.imagePath.empty());
    EXPECT_FALSE(FileExists(dir.file("out.bmp")));
}

TEST(WriteConvertedImage, CutsAnImageInMemory)
{
    TempDir dir;
    CRasterImage source = Pattern(40, 30);
    // Origin X, origin Y, then the two pixel sizes; the Y size is kept positive here and gets its
    // minus sign in the world file. The crop at (20, 10) moves the origin to 500000 + 20 * 0.5 =
    // 500010 and 4000000 - 10 * 0.5 = 3999995.
    source.geo = {500000.0, 4000000.0, 0.5, 0.5};
    ImageOutput output;
    output.path = dir.file("site_Clp.jpg");
    output.crop = CropRectangle{20, 10, 8, 6};
    output.writeWorldFile = true;
    const ConvertImageResult result = WriteConvertedImage(source, true, output);
    ASSERT_TRUE(result.status.ok()) << result.status.message();
    EXPECT_EQ(result.worldFilePath, dir.file("site_Clp.jgw"));
    EXPECT_EQ(ReadAllText(dir.file("site_Clp.jgw")), "0.50\r\n0.00\r\n0.00\r\n-0.50\r\n500010.00\r\n3999995.00\r\n");
    EXPECT_DOUBLE_EQ(result.geo.originX, 500010.0);

    // Without a geo-reference the image is written and the world file refused.
    output.path = dir.file("bare.bmp");
    // `source.geo` still holds the values from above; only the flag differs from the first call.
    // The crop and the request for a world file are carried over in `output` too.
    const ConvertImageResult bare = WriteConvertedImage(source, false, output);
    EXPECT_TRUE(bare.status.isInvalidArgument()) << bare.status.message();
    EXPECT_TRUE(FileExists(dir.file("bare.bmp")));
    EXPECT_FALSE(FileExists(dir.file("bare.bpw")));
}

TEST(WriteImageGeoReference, NamesTheWorldFileByTheImageType)
{
    TempDir dir;
    // A folder whose own name ends in an image extension: the rule must change the extension of
    // the last path component and leave the folder's name as it is.
    ASSERT_EQ(mkdir(dir.file("maps.jpg").c_str(), 0755), 0);
    // The X size has ten decimals, all of which must reach the file, while the short values are
    // filled up to two decimals, as in 100.50.
    const GeoReference geo{100.5, 200.5, 0.3048006096, 0.25};
    struct Case {
        const char* name;
        std::string imagePath;
        std::optional<ImageType> type;  // none: from the name
        StatusCode code;
        std::string worldFile;
    };
    // The case of the extension counts: "TIF" has a world-file form, the mixed "Tif" has none. The
    // MrSID row shows that the type passed in does not override a name ending in ".jpg", which
    // gives ".jgw". In the last row the name can be formed but its folder is absent, so the path
    // is returned along with the failure.
    const Case kCases[] = {
        {"TIFF from its name", dir.file("a.TIF"), std::nullopt, StatusCode::kOk, dir.file("a.tfw")},
        {"folder named like an image", dir.file("maps.jpg/b.jpg"), std::nullopt, StatusCode::kOk,
         dir.file("maps.jpg/b.jgw")},
        {"MrSID through its decoded JPEG", dir.file("site.jpg"), ImageType::MrSid, StatusCode::kOk,
         dir.file("site.jgw")},
        {"JPEG 2000 from its own name", dir.file("site.jp2"), ImageType::Jpeg2000, StatusCode::kOk,
         dir.file("site.j2w")},
        {"no world-file form", dir.file("a.Tif"), std::nullopt, StatusCode::kNotSupported, ""},
        {"GIF", dir.file("a.gif"), std::nullopt, StatusCode::kNotSupported, ""},
        {"folder missing", dir.file("no/such/a.bmp"), std::nullopt, StatusCode::kNotFound, dir.file("no/such/a.bpw")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Without a type the shorter overload is called, which takes the type from the image's
        // name.
        const WorldFileWrite written = c.type ? WriteImageGeoReference(c.imagePath, *c.type, geo)
                                              : WriteImageGeoReference(c.imagePath, geo);
        EXPECT_EQ(written.status.code(), c.code) << written.status.message();
        // This is the name formed, filled in even when the write failed. ConvertImageResult
        // differs: its world-file path stays empty unless the file was written.
        EXPECT_EQ(written.worldFilePath, c.worldFile);
        if (c.code == StatusCode::kOk)
            EXPECT_EQ(ReadAllText(c.worldFile), "0.3048006096\r\n0.00\r\n0.00\r\n-0.25\r\n100.50\r\n200.50\r\n");
    }
}

// The window's outputs go to the file a band at a time; the file must hold the bytes of
// the image (or its cut) made in memory and written whole.
TEST(WriteConvertedImage, BandedCutWritesTheWholeCutsBytes)
{
    TempDir dir;
    // Neither 203 nor 151 can be divided by 2, 3, 4, 5 or 6, so a reduction leaves columns and
    // rows over. A BMP row of 203 pixels has 609 bytes and is padded to 612, so padding is
    // compared as well.
    CRasterImage source = Pattern(203, 151);
    source.geo = {500000.0, 4000000.0, 0.5, 0.5};
    enum class Cut { Whole, Crop, Reduce };
    for (const char* extension : {".jpg", ".tif", ".bmp"}) {
        for (const Cut kind : {Cut::Whole, Cut::Crop, Cut::Reduce}) {
            SCOPED_TRACE(std::string(extension) + (kind == Cut::Whole  ? " whole"
                                                   : kind == Cut::Crop ? " crop"
                                                                       : " reduce 3"));
            ImageOutput output;
            // The name is the same for the three cuts of an extension, so the later ones also
            // replace an existing file.
            output.path = dir.file(std::string("banded") + extension);
            CRasterImage cut;
            if (kind == Cut::Whole) {
                cut = source;
            } else if (kind == Cut::Crop) {
                output.crop = CropRectangle{17, 9, 101, 77};
                ASSERT_TRUE(CropImage(source, 17, 9, 101, 77, cut));
            } else {
                output.reduceDivisor = 3;
                ASSERT_TRUE(ReduceImage(source, 3, cut));
            }
            const ConvertImageResult result = WriteConvertedImage(source, true, output);
            ASSERT_TRUE(result.status.ok()) << result.status.message();
            const std::string whole = dir.file(std::string("whole") + extension);
            // The reference gets its GeoTIFF fields from the geo-reference that the conversion
            // reported. With the uncut source's values the tags of a cropped or reduced TIFF would
            // differ even where the pixels agree.
            ASSERT_TRUE(WriteImageAsType(whole, ClassifyImageFile(whole), cut, nullptr, GeoTiffFields(result.geo)));
            EXPECT_TRUE(ReadAllBytes(output.path) == ReadAllBytes(whole));
        }
    }
}

TEST(WriteConvertedImage, FailedOrStoppedWritesLeaveNoFile)
{
    TempDir dir;
    CRasterImage source = Pattern(40, 30);
    source.geo = {500000.0, 4000000.0, 0.5, 0.5};

    // A read-only folder: the reason names the image, nothing is left behind.
    ImageOutput readOnly;
    readOnly.path = ReadOnlyFolder(dir) + "/site_SS1.bmp";
    readOnly.reduceDivisor = 2;
    readOnly.writeWorldFile = true;
    const ConvertImageResult refused = WriteConvertedImage(source, true, readOnly);
    EXPECT_FALSE(refused.status.ok());
    EXPECT_TRUE(StartsWithText(refused.status.message(), readOnly.path + ": ")) << refused.status.message();
    EXPECT_EQ(refused.imagePath, "");
    EXPECT_FALSE(FileExists(readOnly.path));

    // Stopped before the first band: no image, no world file, no temporary file.
    ImageOutput stopped;
    stopped.path = dir.file("cut.tif");
    // The crop covers the whole 40 x 30 image, so the late stop further down can count on 30
    // output rows.
    stopped.crop = CropRectangle{0, 0, 40, 30};
    stopped.writeWorldFile = true;
    // Shared by both progress records below. The first run must leave it empty, otherwise the list
    // expected after the second run would not hold.
    std::vector<uint32_t> rows;
    RowProgress progress;
    progress.rowsDone = [&rows](uint32_t done) { rows.push_back(done); };
    // Says stop at the first question, so no band may be reported as done.
    progress.cancel = [] { return true; };
    const ConvertImageResult cancelled = WriteConvertedImage(source, true, stopped, progress);
    EXPECT_TRUE(cancelled.status.isCancelled()) << cancelled.status.message();
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(FileExists(stopped.path));
    EXPECT_FALSE(FileExists(dir.file("cut.tfw")));
    EXPECT_EQ(CountFilesEndingWith(dir.path(), ".tmp"), 0u);

    // Stopped once every row was written: the written file is removed.
    RowProgress late;
    late.rowsDone = [&rows](uint32_t done) { rows.push_back(done); };
    // Says stop only after the last of the 30 rows was reported. This works only if the writer
    // asks once more between the last band and the rename to the final name.
    late.cancel = [&rows] { return !rows.empty() && rows.back() == 30; };
    const ConvertImageResult lateStop = WriteConvertedImage(source, true, stopped, late);
    EXPECT_TRUE(lateStop.status.isCancelled()) << lateStop.status.message();
    // One entry, so the small image went out as a single band and the stop came after it, not
    // between two bands.
    EXPECT_EQ(rows, (std::vector<uint32_t>{30}));
    EXPECT_FALSE(FileExists(stopped.path));
    EXPECT_EQ(CountFilesEndingWith(dir.path(), ".tmp"), 0u);

    // A name of a type that is not written is refused before anything is made.
    ImageOutput gif;
    gif.path = dir.file("cut.gif");
    // The crop fits the image, which leaves the output type as the only ground for refusal.
    gif.crop = CropRectangle{0, 0, 4, 4};
    const ConvertImageResult notWritten = WriteConvertedImage(source, true, gif);
    EXPECT_TRUE(notWritten.status.isNotSupported());
    EXPECT_EQ(notWritten.status.message(), gif.path + ": GIF files not supported");
}

// Regression: a killed Save left its hidden temporary (as large as the image) and the
// window's next Save, unlike convert, did not remove it.
TEST(WriteConvertedImage, RemovesTheTemporariesOfAKilledWrite)
{
    const pid_t gone = EndedProcessId();
    ASSERT_GT(gone, 0);
    TempDir dir;
    // The temporary's name is formed from a process id. This one carries the id of a process that
    // has ended, so nobody can still be writing the file.
    const std::string left = dir.file(TemporaryFileName(gone, 0));
    // This one carries the id of the running test, so its owner is alive. Removing it would pull
    // the file from under another write of the same process.
    const std::string ours = dir.file(TemporaryFileName(getpid(), 999999));
    ASSERT_TRUE(WriteAllText(left, "the partial output of a killed Save"));
    ASSERT_TRUE(WriteAllText(ours, "a write of this process, still going"));
    ImageOutput output;
    output.path = dir.file("saved.tif");
    // The clean-up is part of an ordinary save into the same folder; nothing else is called for
    // it.
    const ConvertImageResult saved = WriteConvertedImage(Pattern(8, 8), false, output);
    ASSERT_TRUE(saved.status.ok()) << saved.status.message();
    EXPECT_FALSE(FileExists(left));
    EXPECT_TRUE(FileExists(ours));
}

// What the window writes of an edited image read from its source by rectangle must be
// what it wrote when the edits were made to the image in memory: the image file, its
// world file and its size, for every kind of output.
TEST(WriteConvertedBands, EditedSourceWritesTheEditedImagesFiles)
{
    TempDir dir;
    // Two folders let both routes use the same file name, so their images and world files
    // correspond one to one.
    ASSERT_EQ(mkdir(dir.file("bands").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("memory").c_str(), 0755), 0);
    const CRasterImage source = Pattern(203, 151);
    const GeoReference geo{500000.0, 4000000.0, 0.5, 0.5};
    // These four steps and the four made on `edited` below must stay the same in kind, value and
    // order, since the files of both are compared byte for byte.
    PixelEdits edits;
    edits.addBrightness(90);
    edits.addGreyscale();
    edits.addBrightness(-300);
    edits.addBrightness(120);
    CRasterImage edited = source;
    edited.geo = geo;
    edited.AdjustBrightness(90);
    edited.ConvertToGrey();
    edited.AdjustBrightness(-300);
    edited.AdjustBrightness(120);

    struct Case {
        std::string name;
        int divisor;
        std::optional<CropRectangle> crop;
    };
    // The corner crops end exactly at the image's edge: 196 + 7 = 203 and 146 + 5 = 151. The last
    // two have a single row and a single column, the smallest sizes a cut can have in one
    // direction.
    std::vector<Case> cases = {
        {"whole", 1, std::nullopt},
        {"crop at the upper-left corner", 1, CropRectangle{0, 0, 31, 17}},
        {"crop at the lower-right corner", 1, CropRectangle{196, 146, 7, 5}},
        {"crop of the last row", 1, CropRectangle{0, 150, 203, 1}},
        {"crop of the last column", 1, CropRectangle{202, 0, 1, 151}},
    };
    // Adds the divisors from 2 to 6; 1, which keeps every pixel, is the divisor of the cases
    // above.
    for (int n = 2; n <= 6; ++n)
        cases.push_back({"reduce " + std::to_string(n), n, std::nullopt});
    const auto shared = std::make_shared<MemoryRegionSource>(source);
    for (const char* extension : {".jpg", ".tif", ".bmp"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " " + extension);
            ImageOutput output;
            output.reduceDivisor = c.divisor;
            output.crop = c.crop;
            output.writeWorldFile = true;
            output.path = dir.file(std::string("bands/out") + extension);
            // A new reader for each output, on top of the one shared pixel source.
            EditedRegionBands bands(shared, edits);
            uint32_t rowsDone = 0;
            RowProgress progress;
            progress.rowsDone = [&rowsDone](uint32_t done) { rowsDone = done; };
            const ConvertImageResult written = WriteConvertedBands(bands, geo, true, output, progress);
            ASSERT_TRUE(written.status.ok()) << written.status.message();
            // Progress counts output rows, not source rows: for a reduction by 6 the last report
            // is 151 / 6 = 25. Since the callback overwrites its variable, only the final count is
            // checked.
            EXPECT_EQ(rowsDone, written.height);

            ImageOutput reference = output;
            reference.path = dir.file(std::string("memory/out") + extension);
            const ConvertImageResult expected = WriteConvertedImage(edited, true, reference);
            ASSERT_TRUE(expected.status.ok()) << expected.status.message();
            EXPECT_EQ(written.width, expected.width);
            EXPECT_EQ(written.height, expected.height);
            EXPECT_TRUE(ReadAllBytes(written.imagePath) == ReadAllBytes(expected.imagePath));
            // Checked before the texts are compared, so that two world files that were both not
            // written cannot pass as equal.
            ASSERT_FALSE(written.worldFilePath.empty());
            EXPECT_EQ(ReadAllText(written.worldFilePath), ReadAllText(expected.worldFilePath));
        }
    }
}

TEST(WriteConvertedBands, StoppedOrRefusedWritesLeaveNoFile)
{
    TempDir dir;
    const CRasterImage source = Pattern(61, 53);
    PixelEdits edits;
    edits.addBrightness(-40);
    const auto shared = std::make_shared<MemoryRegionSource>(source);
    for (const char* extension : {".jpg", ".tif", ".bmp"}) {
        SCOPED_TRACE(extension);
        ImageOutput output;
        output.path = dir.file(std::string("out") + extension);
        output.writeWorldFile = true;
        EditedRegionBands bands(shared, edits);
        int asked = 0;
        RowProgress progress;
        // True for the first question only. A writer that took no notice of that answer and asked
        // again would hear "go on" and finish its file, which the checks below would catch; a
        // callback that always says stop could not show this.
        progress.cancel = [&asked] { return ++asked == 1; };
        const ConvertImageResult result =
            WriteConvertedBands(bands, GeoReference{1.0, 2.0, 1.0, 1.0}, true, output, progress);
        EXPECT_TRUE(result.status.isCancelled()) << result.status.message();
        EXPECT_TRUE(result.imagePath.empty());
        EXPECT_FALSE(FileExists(output.path));
        EXPECT_EQ(CountFilesEndingWith(dir.path(), ".tmp"), 0u);
        // The world files of the three outputs end in ".jgw", ".tfw" and ".bpw", so the last
        // letter is enough to find them, and no image name ends in it.
        EXPECT_EQ(CountFilesEndingWith(dir.path(), "w"), 0u);  // no world file
    }
    // A cut that does not fit the image is refused before anything is written.
    ImageOutput outside;
    outside.path = dir.file("outside.tif");
    // Columns 60 and 61 are asked for, but the image is 61 wide and its last column is 60.
    outside.crop = CropRectangle{60, 0, 2, 2};
    EditedRegionBands bands(shared, edits);
    const ConvertImageResult refused = WriteConvertedBands(bands, GeoReference{}, false, outside);
    EXPECT_TRUE(refused.status.isInvalidArgument()) << refused.status.message();
    EXPECT_FALSE(FileExists(outside.path));
}

// A BMP sent to a pipe is written bottom row first: an edited source that serves no
// image in memory is read whole and cut there, with the bytes of a file written by bands.
TEST(WriteConvertedBands, EditedBmpIntoAPipe)
{
    TempDir dir;
    const CRasterImage source = Pattern(61, 53);
    PixelEdits edits;
    edits.addGreyscale();
    edits.addBrightness(25);
    const auto shared = std::make_shared<MemoryRegionSource>(source);
    // With 1 the whole image goes into the pipe, with 2 a 30 x 26 cut made from the image read
    // whole.
    for (const int divisor : {1, 2}) {
        SCOPED_TRACE(divisor);
        const std::string pipe = dir.file("pipe" + std::to_string(divisor) + ".bmp");
        ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
        ImageOutput output;
        output.path = pipe;
        output.reduceDivisor = divisor;
        std::vector<uint8_t> received;
        // Opening a pipe for writing waits until somebody opens it for reading, and a pipe holds
        // only a limited number of bytes. Without a reader on another thread the write below would
        // wait forever.
        std::thread reader([&] { received = ReadAllBytes(pipe); });
        EditedRegionBands bands(shared, edits);
        const ConvertImageResult result = WriteConvertedBands(bands, GeoReference{}, false, output);
        // Joined before the first ASSERT: that returns from the test when it fails, and destroying
        // a thread that was not joined ends the program. `received` may be read only after this as
        // well.
        reader.join();
        ASSERT_TRUE(result.status.ok()) << result.status.message();
        output.path = dir.file("file.bmp");
        // The second write gets a reader of its own, over the same pixels and edits, and goes to a
        // regular file.
        EditedRegionBands again(shared, edits);
        ASSERT_TRUE(WriteConvertedBands(again, GeoReference{}, false, output).status.ok());
        EXPECT_TRUE(received == ReadAllBytes(output.path));
    }
}

TEST(GeoReferenceImage, SolvesOrTakesScalesAndWrites)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string image;
        std::optional<std::array<ReferencePoint, 2>> points;
        double values[4];  // origin X, origin Y, pixel size X, pixel size Y when no points
        double scale;
        StatusCode code;
        const char* text;
    };
    // Two points 200 columns and 200 rows apart, and 200 units apart on the ground, give a pixel
    // of 1; the origin follows from the first point: 1000 - 100 = 900 and 5000 + 50 = 5050. In the
    // other order the sign of the size is dropped and the first point is now at (300, 250), so the
    // origin is 700 and 5250. The scale multiplies positions and sizes alike: 500000 *
    // 3.2808333333 = 1640416.66665.
    const Case kCases[] = {
        {"two points",
         dir.file("a.tif"),
         std::array<ReferencePoint, 2>{ReferencePoint{100, 50, 1000, 5000}, ReferencePoint{300, 250, 1200, 4800}},
         {},
         1.0,
         StatusCode::kOk,
         "1.00\r\n0.00\r\n0.00\r\n-1.00\r\n900.00\r\n5050.00\r\n"},
        {"points in the other order",
         dir.file("b.jpg"),
         std::array<ReferencePoint, 2>{ReferencePoint{300, 250, 1000, 5000}, ReferencePoint{100, 50, 1200, 4800}},
         {},
         1.0,
         StatusCode::kOk,
         "1.00\r\n0.00\r\n0.00\r\n-1.00\r\n700.00\r\n5250.00\r\n"},
        {"given values, metres to US feet",
         dir.file("c.bmp"),
         {},
         {500000.0, 0.0, 0.5, 0.075},
         3.2808333333,
         StatusCode::kOk,
         "1.6404166666\r\n0.00\r\n0.00\r\n-0.2460625\r\n1640416.66665\r\n0.00\r\n"},
        {"fine pixel kept",
         dir.file("d.tif"),
         {},
         {512000.25, 4200000.75, 0.075, 0.075},
         1.0,
         StatusCode::kOk,
         "0.075\r\n0.00\r\n0.00\r\n-0.075\r\n512000.25\r\n4200000.75\r\n"},
        {"same pixel column",
         dir.file("e.tif"),
         std::array<ReferencePoint, 2>{ReferencePoint{100, 50, 1000, 5000}, ReferencePoint{100, 250, 1200, 4800}},
         {},
         1.0,
         StatusCode::kInvalidArgument,
         ""},
        {"no world-file form", dir.file("f.gif"), {}, {1, 2, 3, 4}, 1.0, StatusCode::kNotSupported, ""},
        // Regression: these wrote "nan" or a pixel size of 0 into the world file.
        {"pixel size 0", dir.file("g.tif"), {}, {1, 2, 0, 0}, 1.0, StatusCode::kInvalidArgument, ""},
        {"scale 0", dir.file("h.tif"), {}, {1, 2, 3, 4}, 0.0, StatusCode::kInvalidArgument, ""},
        {"scale not a number", dir.file("i.tif"), {}, {1, 2, 3, 4}, std::nan(""), StatusCode::kInvalidArgument, ""},
        {"points at one ground position",
         dir.file("j.tif"),
         std::array<ReferencePoint, 2>{ReferencePoint{100, 50, 1000, 5000}, ReferencePoint{300, 250, 1000, 5000}},
         {},
         1.0,
         StatusCode::kInvalidArgument,
         ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GeoReferenceRequest request;
        // The images named by the cases are not created; only the name is needed to form the world
        // file's name.
        request.imagePath = c.image;
        request.points = c.points;
        // The rows with points leave these values 0. They are passed all the same, so those rows
        // also show that points take precedence over given values.
        request.originX = c.values[0];
        request.originY = c.values[1];
        request.pixelSizeX = c.values[2];
        request.pixelSizeY = c.values[3];
        request.scale = c.scale;
        const GeoReferenceResult result = GeoReferenceImage(request);
        // Rows refused with kInvalidArgument must be told apart by `valuesRefused`: it is set for
        // given or scaled values such as a size of 0, and stays false when the two points yield no
        // solution.
        EXPECT_EQ(result.status.code(), c.code) << result.status.message();
        // Only values that place no image are refused as values; points are refused by the solver.
        EXPECT_EQ(result.valuesRefused, c.code == StatusCode::kInvalidArgument && !c.points);
        EXPECT_EQ(result.text, c.text);
        const std::string worldFile = WorldFileName(c.image, ClassifyImageFile(c.image));
        EXPECT_EQ(result.worldFilePath, *c.text ? worldFile : "");
        if (*c.text)
            EXPECT_EQ(ReadAllText(worldFile), c.text);
        else if (!worldFile.empty())
            EXPECT_FALSE(FileExists(worldFile));
    }
}

// The term c * 50 separates the colour channels, and x * y makes the step from column to column
// change with the row, so swapped channels or shifted rows do not look alike. Only the low byte is
// kept. Sample(2, 3, 1) is 14 + 39 + 50 + 6 = 109.
uint8_t Sample(uint32_t x, uint32_t y, int c) { return static_cast<uint8_t>((x * 7 + y * 13 + c * 50 + x * y) & 0xff); }

// Always asks for a world file. For a source without a geo-reference the result is therefore
// kInvalidArgument although the image was written, and callers with such a source check
// `imagePath` instead of the status.
ConvertImageResult Convert(const std::string& in, const std::string& out, int reduce,
                           const std::optional<CropRectangle>& crop, bool bands, uint32_t bandRows = 0,
                           CancelCheck cancel = {}, ReduceMethod method = ReduceMethod::Nearest,
                           const WriteOptions& options = {})
{
    ConvertImageRequest request;
    request.inputPath = in;
    request.output.path = out;
    request.output.reduceDivisor = reduce;
    request.output.reduceMethod = method;
    request.output.writeOptions = options;
    request.output.crop = crop;
    request.output.writeWorldFile = true;
    request.bands = bands;
    request.bandRows = bandRows;
    request.cancel = std::move(cancel);
    return ConvertImage(request);
}

// True only when the loader returns a source that does not hold the whole image. The comparisons
// below rest on it: if a file fell back to the whole read, both routes would be the same one and
// would agree without testing the bands.
bool OpensForBands(const std::string& path)
{
    LoadImageOptions options;
    options.bands = true;
    const LoadedImage loaded = LoadImageFile(path, options);
    return loaded.source && !loaded.source->wholeImage();
}

// A damaged source: PackBits strips of 4 rows, strip 11 (rows 44 to 47) cut short.
constexpr uint32_t kDamagedWidth = 61;
constexpr uint32_t kDamagedHeight = 53;

TEST(ConvertImage, BandsWriteTheBytesOfTheWholeImageRead)
{
    TempDir dir;
    struct Source {
        const char* name;
        std::string file;
        uint32_t width;
        std::function<bool(const std::string&, uint32_t width)> write;
    };
    // Must remain a const with a constant initialiser: the lambdas below use it without capturing
    // it, which the language allows only for such a value.
    const uint32_t height = 53;
    // The widths are chosen for the row padding of BMP: 61 pixels take 183 bytes and are padded to
    // 184, 64 pixels take 192 and need none.
    const Source kSources[] = {
        {"TIFF strips of 7 rows", "strips.tif", 61,
         [](const std::string& p, uint32_t w) { return WriteTiffFixture(p, w, height, {}, Sample); }},
        {"TIFF in 16 x 16 tiles", "tiles.tif", 61,
         [](const std::string& p, uint32_t w) { return WriteTiffFixture(p, w, height, {.tileSide = 16}, Sample); }},
        {"GeoTIFF placed by its keys", "keys.tif", 61,
         [](const std::string& p, uint32_t w) {
             return WriteTestGeoTiff(p, w, height, {}, "UTM zone 17", {1000.0, 5000.0}, {0.5, 0.5});
         }},
        {"JPEG", "photo.jpg", 61,
         [](const std::string& p, uint32_t w) { return WriteJpegFile(p, Pattern(w, height), 75) == 1; }},
        // Fault guarded: the band reader left out the padding bytes that the whole read
        // keeps and the BMP writer writes back.
        {"BMP with non-zero padding", "padded.bmp", 61,
         [](const std::string& p, uint32_t w) {
             if (WriteBmpFile(p, Pattern(w, height)) != 1)
                 return false;
             std::vector<uint8_t> bytes = ReadAllBytes(p);
             // Rounds the row up to a multiple of 4: (183 + 3) / 4 * 4 = 184.
             const size_t rowBytes = (w * 3 + 3) / 4 * 4;
             // Sets the one padding byte of each row, at offset 183 after the 54 header bytes. The
             // value differs from row to row, so padding taken from the wrong row is noticed too;
             // the last is 0xa0 + 52 = 212 and still fits a byte.
             for (uint32_t k = 0; k < height; ++k)
                 bytes[54 + k * rowBytes + w * 3] = static_cast<uint8_t>(0xa0 + k);
             return WriteAllBytes(p, bytes);
         }},
        {"BMP rows without padding", "even.bmp", 64,
         [](const std::string& p, uint32_t w) { return WriteBmpFile(p, Pattern(w, height)) == 1; }},
    };
    struct Cut {
        const char* name;
        int reduce;
        std::optional<CropRectangle> crop;
        ReduceMethod method = ReduceMethod::Nearest;
        WriteOptions options = {};
    };
    WriteOptions tiled;
    tiled.compression = TiffCompression::Deflate;
    tiled.tileSize = 256;
    tiled.overviews = true;
    tiled.quality = 60;  // for the JPEG outputs
    // The crop of 61 columns covers whole rows only in the sources 61 wide; in the one 64 wide it
    // drops three columns. The tiled options apply to the last cut alone, and each output format
    // takes from them what concerns it.
    const Cut kCuts[] = {
        {"plain", 1, std::nullopt},
        {"reduce 2", 2, std::nullopt},
        {"reduce 3", 3, std::nullopt},
        {"crop", 1, CropRectangle{3, 5, 40, 30}},
        {"crop of whole rows", 1, CropRectangle{0, 9, 61, 20}},
        {"average of 3", 3, std::nullopt, ReduceMethod::Average},
        {"average of 2, options", 2, std::nullopt, ReduceMethod::Average, tiled},
    };
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        const std::string in = dir.file(source.file);
        ASSERT_TRUE(source.write(in, source.width));
        // "keys.tif" gets no world file, so its position has to come from its own keys in both
        // routes.
        if (source.file != "keys.tif")  // the others are placed by a world file
            ASSERT_TRUE(WriteWorldFile(WorldFileName(in, ClassifyImageFile(in)), 0.5, 0.5, 1000.0, 2000.0));
        ASSERT_TRUE(OpensForBands(in));
        for (const Cut& cut : kCuts) {
            for (const char* extension : {".jpg", ".tif", ".bmp"}) {
                // One band, and bands of 6 rows that split the strips and tiles.
                for (const uint32_t bandRows : {0u, 6u}) {
                    // Strips have 7 rows, so the band of rows 6 to 11 takes the end of the first
                    // strip and part of the second. Six divides by 2 and by 3, so no block of a
                    // reduction lies across two bands.
                    SCOPED_TRACE(std::string(cut.name) + " to " + extension + ", band rows " +
                                 std::to_string(bandRows));
                    // The source, cut and band rows are all in the name, so no combination
                    // overwrites the files of another.
                    const std::string stem = std::string(source.file) + "_" + cut.name + std::to_string(bandRows);
                    const std::string wholePath = dir.file("whole_" + stem + extension);
                    const std::string bandPath = dir.file("bands_" + stem + extension);
                    const ConvertImageResult whole =
                        Convert(in, wholePath, cut.reduce, cut.crop, false, 0, {}, cut.method, cut.options);
                    const ConvertImageResult bands =
                        Convert(in, bandPath, cut.reduce, cut.crop, true, bandRows, {}, cut.method, cut.options);
                    ASSERT_TRUE(whole.status.ok()) << whole.status.message();
                    ASSERT_TRUE(bands.status.ok()) << bands.status.message();
                    EXPECT_TRUE(ReadAllBytes(wholePath) == ReadAllBytes(bandPath)) << "the images differ";
                    EXPECT_EQ(ReadAllText(whole.worldFilePath), ReadAllText(bands.worldFilePath));
                    EXPECT_EQ(bands.width, whole.width);
                    EXPECT_EQ(bands.height, whole.height);
                    EXPECT_EQ(bands.sourceWidth, whole.sourceWidth);
                    EXPECT_EQ(bands.inputType, whole.inputType);
                }
            }
        }
    }
}

// Fault guarded: a band that cannot be read must refuse the source as the whole read
// does, even after earlier bands were written or where the cut keeps none of its rows,
// and leave no image, world file or temporary file behind.
TEST(ConvertImage, DamagedBandRefusesTheSourceAndLeavesNothing)
{
    TempDir dir;
    const std::string in = dir.file("damaged.tif");
    ASSERT_TRUE(WriteDamagedTiffFixture(in, kDamagedWidth, kDamagedHeight, 4, 11));
    // The source is given a position so that a missing geo-reference cannot be the reason for a
    // refusal.
    ASSERT_TRUE(WriteWorldFile(dir.file("damaged.tfw"), 0.5, 0.5, 1000.0, 2000.0));
    ASSERT_TRUE(OpensForBands(in));
    struct Case {
        const char* name;
        int reduce;
        std::optional<CropRectangle> crop;
        uint32_t bandRows;
    };
    // In bands of 6 rows the damaged rows 44 to 47 lie in the eighth band, rows 42 to 47, so in
    // the plain case seven bands are dealt with before the failure. The crop keeps only rows 0 to
    // 9 and must still fail, because the whole read decodes every row.
    const Case kCases[] = {
        {"plain, one band", 1, std::nullopt, 0},
        {"plain, bands of 6 rows", 1, std::nullopt, 6},
        {"reduce 3, bands of 6 rows", 3, std::nullopt, 6},
        {"crop above the damage", 1, CropRectangle{0, 0, 10, 10}, 6},
    };
    for (const Case& c : kCases) {
        for (const char* extension : {".jpg", ".tif", ".bmp"}) {
            SCOPED_TRACE(std::string(c.name) + " to " + extension);
            const std::string out = dir.file(std::string("out") + extension);
            // Run first to supply the expected code and message. It may leave no file either,
            // since the absence of `out` is checked once after both runs.
            const ConvertImageResult whole = Convert(in, out, c.reduce, c.crop, false);
            const ConvertImageResult bands = Convert(in, out, c.reduce, c.crop, true, c.bandRows);
            EXPECT_FALSE(whole.status.ok());
            EXPECT_EQ(bands.status.code(), whole.status.code());
            EXPECT_EQ(bands.status.message(), whole.status.message());
            EXPECT_EQ(bands.imagePath, "");
            EXPECT_FALSE(FileExists(out));
            EXPECT_FALSE(FileExists(WorldFileName(out, ClassifyImageFile(out))));
            EXPECT_EQ(CountFilesEndingWith(dir.path(), ".tmp"), 0u);
        }
    }
}

// The image-size limit applies to a band, not to the file: a file larger than the limit
// is converted, and a band larger than it is refused with a message naming its size.
TEST(ConvertImage, SizeLimitAppliesToTheBand)
{
    TempDir dir;
    const std::string in = dir.file("big.tif");
    ASSERT_TRUE(WriteTiffFixture(in, 61, 53, {}, Sample));
    // The limit outlives this test, so it is put back at the end. The checks in between are EXPECT
    // for that reason: a failing ASSERT would return early and leave the small limit to the tests
    // that follow.
    const uint64_t previous = ImageAllocationLimit();
    // The whole image needs 64 * 3 * 53 bytes; a band of 20 rows fits, one of 53 does not.
    SetImageAllocationLimit(64 * 3 * 30);
    const std::string out = dir.file("out.jpg");
    const ConvertImageResult whole = Convert(in, out, 1, std::nullopt, false);
    EXPECT_TRUE(whole.status.isTooLarge()) << whole.status.message();
    // No band height is given, so it is chosen by the code and has to fit the limit. The image is
    // written and only the world file is refused, which is why the code is kInvalidArgument while
    // `imagePath` is set.
    const ConvertImageResult chosen = Convert(in, out, 2, std::nullopt, true);
    EXPECT_EQ(chosen.status.code(), StatusCode::kInvalidArgument) << chosen.status.message();  // no world file
    EXPECT_EQ(chosen.imagePath, out);
    // A band of 53 rows is the whole image again, so reading by bands gains nothing and the limit
    // applies as it does to the whole read.
    const ConvertImageResult tooLarge = Convert(in, dir.file("other.jpg"), 1, std::nullopt, true, 53);
    EXPECT_TRUE(tooLarge.status.isTooLarge());
    EXPECT_EQ(tooLarge.status.message().rfind(in + ": a band of 61 x 53 pixels needs", 0), 0u)
        << tooLarge.status.message();
    EXPECT_FALSE(FileExists(dir.file("other.jpg")));
    SetImageAllocationLimit(previous);
}

// Fault guarded: a BMP, whose bands are written out of order, sent to a pipe (written in
// place, where nothing can seek) must still be written whole, in file order.
TEST(ConvertImage, BmpIntoAPipeIsWrittenInOrder)
{
    TempDir dir;
    const std::string in = dir.file("in.tif");
    ASSERT_TRUE(WriteTiffFixture(in, 61, 53, {}, Sample));
    const std::string pipe = dir.file("pipe.bmp");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    std::vector<uint8_t> received;
    // The reader has to be running before the conversion opens the pipe, which otherwise waits for
    // it.
    std::thread reader([&] { received = ReadAllBytes(pipe); });
    const ConvertImageResult result = Convert(in, pipe, 1, std::nullopt, true, 6);
    reader.join();
    EXPECT_EQ(result.status.code(), StatusCode::kInvalidArgument) << result.status.message();  // no world file
    EXPECT_EQ(result.imagePath, pipe);
    const std::string file = dir.file("file.bmp");
    // Compares the path and not the status, which is an error here too because the source has no
    // geo-reference.
    ASSERT_TRUE(Convert(in, file, 1, std::nullopt, true, 6).imagePath == file);
    EXPECT_TRUE(received == ReadAllBytes(file));
}

TEST(ConvertImage, StoppedBetweenBandsLeavesNothing)
{
    TempDir dir;
    const std::string in = dir.file("in.bmp");
    ASSERT_EQ(WriteBmpFile(in, Pattern(61, 53)), 1);
    for (const char* extension : {".jpg", ".tif", ".bmp"}) {
        SCOPED_TRACE(extension);
        const std::string out = dir.file(std::string("out") + extension);
        int asked = 0;
        // Bands of 6 rows divide the 53 rows into nine bands, and the question is put before each,
        // so the third answer stops the work with most of the image still to be written.
        const ConvertImageResult result = Convert(in, out, 1, std::nullopt, true, 6, [&asked] { return ++asked == 3; });
        EXPECT_TRUE(result.status.isCancelled()) << result.status.message();
        EXPECT_EQ(result.status.message(), out + ": stopped by the user; nothing was written");
        // Exactly three questions: after the answer to stop, the callback must not be asked again.
        EXPECT_EQ(asked, 3);
        EXPECT_FALSE(FileExists(out));
        EXPECT_EQ(CountFilesEndingWith(dir.path(), ".tmp"), 0u);
    }
}

}  // namespace
