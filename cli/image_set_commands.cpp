// tile, grid and set show|import|remove|check|render: the image-set commands of tilvane-cli. They
// call the image-set operations and print; the jobs themselves live in
// imageset/set_operations.
//
// Threads: everything runs on the main thread; Ctrl+C only raises the flag that
// `tile` hands to AddImagesToSet, which reads it before each image and each tile, and
// `set render` to RenderImageSet, which reads it before each band.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "base/c_format.h"
#include "geo/ground_text.h"
#include "imageset/image_set_file.h"
#include "imageset/set_health.h"
#include "imageset/set_operations.h"
#include "imageset/set_render.h"
#include "raster/write_options.h"

namespace {

// Only prints: the exit code is the caller's business, through context.exitCode. The message goes
// in as an argument, not as the format, so a percent sign in a file name is printed as it stands.
void PrintError(const std::string& message) { std::fprintf(stderr, "tilvane-cli: error: %s\n", message.c_str()); }
void PrintWarning(const std::string& message) { std::fprintf(stderr, "tilvane-cli: warning: %s\n", message.c_str()); }

// Notices about the set file's lock, on standard error: waiting for another program
// and a file system without locks.
class SetFileNotices : public SetFileLockListener {
public:
    void waitingForSetFile(const std::string& message) override { std::fprintf(stderr, "%s\n", message.c_str()); }
    void setFileNotLocked(const std::string& message) override { PrintWarning(message); }
};

// Progress of a tile run on standard error: a live line on a terminal, nothing per
// tile otherwise; one line per finished image.
class ProgressPrinter : public AddImagesListener {
public:
    explicit ProgressPrinter(bool live) : m_live(live) {}

    void imageStarted(const ImageStartedReport& report) override
    {
        // The reports that follow carry only running tile numbers, so the totals are kept here for
        // show(). The clock restarts with each image, which makes the rate that of the current
        // image, not of the run.
        m_fileIndex = report.fileNumber;
        m_fileCount = report.fileCount;
        m_tileCount = report.tileCount;
        m_start = std::chrono::steady_clock::now();
    }
    void imageFinished(const ImageAddition& addition) override
    {
        // The live line has no newline of its own. It must be ended before anything else is
        // printed, or the message would continue on the line of the bar.
        endLine();
        // A tile's failure that the image's own message gives is printed there, once,
        // after the name of the image the user gave.
        std::erase_if(m_tileErrors, [&addition](const std::string& error) {
            // The match is by substring: a tile error is dropped when its whole text occurs
            // somewhere in the image's message. What finds no match stays in the list for
            // printTileErrors().
            return addition.status.message().find(error) != std::string::npos;
        });
        // The number, path and tile count come from the addition itself, but the total comes from
        // the latest imageStarted(). An image that was cancelled prints nothing here; RunTile
        // prints one line for the whole run instead.
        if (addition.stage == ImageAdditionStage::Added)
            std::fprintf(stderr, "file %d of %d: %s: %d tiles\n", addition.fileNumber, m_fileCount,
                         addition.path.c_str(), addition.tileCount);
        else if (!addition.status.isCancelled())
            PrintError(addition.status.message());
    }
    /// Prints the tiles' failures that no image's message gave.
    void printTileErrors()
    {
        for (const std::string& error : m_tileErrors)
            PrintError(error);
        // Emptying the list keeps a second call from printing the same failures again.
        m_tileErrors.clear();
    }

    void waitingForSetFile(const std::string& message) override { m_notices.waitingForSetFile(message); }
    void setFileNotLocked(const std::string& message) override { m_notices.setFileNotLocked(message); }

    // The tile just started is not done yet, so one is taken off: when the third of 12 tiles
    // starts, the bar shows 2 done. finished() passes the full number, since no further tile
    // follows it.
    void tileStarted(const TileStartedReport& report) override { show(report.tilesStarted - 1); }
    void tileWritten(const TileWrittenReport& report) override
    {
        // An empty error gets a text of its own here. Without it the user would see a bare prefix,
        // and imageFinished() would drop the entry at once, because an empty string is found in
        // every message.
        if (!report.succeeded)
            m_tileErrors.push_back(report.error.empty() ? "cannot write tile " + report.name : report.error);
    }
    void finished(const FinishedReport& report) override { show(report.tilesStarted); }

private:
    void endLine()
    {
        // The newline is written only when a bar stands on the line, and the flag is cleared after
        // it, so two calls in a row leave no blank line.
        if (m_live && m_lineShown)
            std::fputc('\n', stderr);
        m_lineShown = false;
    }

    void show(int tilesDone)
    {
        if (!m_live)
            return;
        constexpr int kBarWidth = 30;
        // Integer division rounds down: 2 of 12 tiles give 30 * 2 / 12 = 5 marks and 25 dots. An
        // image without tiles gives 0 instead of a division by zero. tilesDone must lie between 0
        // and m_tileCount, because a negative width would become a huge length in the casts below.
        const int filled = m_tileCount > 0 ? kBarWidth * tilesDone / m_tileCount : 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        const double rate = seconds > 0 ? tilesDone / seconds : 0.0;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kBarWidth - filled), '.');
        // The carriage return puts the next draw over this one. The trailing space wipes the last
        // character when the text gets one shorter, as when the rate drops from 10.0 to 9.9.
        std::fprintf(stderr, "\r[%s] tile %d of %d, file %d of %d, %s tiles/s ", bar.c_str(), tilesDone, m_tileCount,
                     m_fileIndex, m_fileCount, CFormat("%.1f", rate).c_str());
        std::fflush(stderr);
        m_lineShown = true;
    }

    SetFileNotices m_notices;
    bool m_live;
    int m_fileCount = 0;
    int m_fileIndex = 0;
    int m_tileCount = 0;
    bool m_lineShown = false;
    std::chrono::steady_clock::time_point m_start;
    std::vector<std::string> m_tileErrors;  // not yet printed
};

struct TileOptions {
    std::string setPath;
    std::string layout = "cad";
    // 0 stands for an option not given, since --max accepts 1 to 100000 only. It is passed on as
    // it is, and the operation behind AddImagesToSet has to choose the default for the layout.
    int maxDimension = 0;
    std::string format = "jpg";
    std::vector<std::string> images;
    int encoderThreads = 2;
    int jobs = 0;  // 0: one per two cores
    int quality = kJpegQuality;  // of JPEG tiles
    std::string resample = "nearest";  // how the levels are made
};

// Names other than tif and bmp fall through to JPEG. The check on --format lets only jpg, tif and
// bmp reach this point, so a new format needs a branch here as well as an entry there, or it would
// silently become JPEG.
TileFormat FormatFromName(const std::string& name)
{
    if (name == "tif")
        return TileFormat::Tiff;
    if (name == "bmp")
        return TileFormat::Bmp;
    return TileFormat::Jpeg;
}

void RunTile(const TileOptions& options, CliContext& context)
{
    AddImagesRequest request;
    request.setPath = options.setPath;
    request.layout = options.layout == "tractlog" ? TileLayout::Tractlog : TileLayout::Cad;
    request.maxDimension = options.maxDimension;
    request.format = FormatFromName(options.format);
    request.imagePaths = options.images;
    request.encoderThreads = options.encoderThreads;
    request.jobs = options.jobs;
    request.output.jpegQuality = options.quality;
    request.output.averageLevels = options.resample == "average";

    // The guard must outlive the call below, because the cancel check handed to AddImagesToSet is
    // built on the guard's flag.
    InterruptGuard interruptGuard;
    // The test is on standard error, where the bar is drawn, so redirecting standard output does
    // not switch the bar off.
    ProgressPrinter progress(::isatty(STDERR_FILENO) == 1);
    const AddImagesResult result = AddImagesToSet(request, CancelOn(interruptGuard.flag()), &progress);
    // This has to wait until the run has returned: before that, an imageFinished() call may still
    // remove errors that its image's message already gives.
    progress.printTileErrors();
    // The status message is printed only when the set could not be opened. Failures of single
    // images were already printed by imageFinished(), so a failing status of an opened set just
    // sets the exit code below.
    if (!result.setOpened)
        PrintError(result.status.message());
    else if (result.cancelled)
        std::fprintf(stderr, "cancelled: %s keeps the images completed before\n", result.setPath.c_str());
    if (!result.status.ok())
        context.exitCode = 1;
}

// Prints the reason itself when reading fails, so a caller only has to set the exit code and stop.
bool ReadExistingSet(const std::string& path, ImageSetLists& lists)
{
    Status status;
    if (!ReadImageSetFile(path, lists, &status)) {
        PrintError(status.message());
        return false;
    }
    return true;
}

// An insertion point as the set holds it, to a tenth of its pixel at least.
std::string Place(double x, double y, double pixelSize)
{
    return FormatGroundValue(x, {.pixelSize = pixelSize}) + ", " + FormatGroundValue(y, {.pixelSize = pixelSize});
}

void ShowSet(const std::string& path, CliContext& context)
{
    ImageSetLists lists;
    if (!ReadExistingSet(path, lists)) {
        context.exitCode = 1;
        return;
    }
    std::printf("%s: %zu images, %zu sub-images\n", path.c_str(), lists.images.size(), lists.subImages.size());
    // Holds the end of the last image's range of sub-images. The ranges are taken to follow one
    // another from the start of the list: with ranges 0 to 12 and 12 to 16 and 18 sub-images
    // listed, the last 2 belong to no image. Without images it stays 0, and all sub-images are
    // reported.
    size_t counted = 0;
    for (size_t k = 0; k < lists.images.size(); ++k) {
        const CSIMLib& image = *lists.images[k];
        std::printf("image %zu: %s in %s\n", k + 1, image.fileName.c_str(), image.filePath.c_str());
        std::printf("%s", CFormat("  size %d x %d, insertion point %s, pixel size %s, %d sub-images, %d zoom levels\n",
                                  image.width, image.height,
                                  Place(image.insertionX, image.insertionY, image.pixelSize).c_str(),
                                  FormatGroundValue(image.pixelSize).c_str(), image.subImageCount, image.zoomLevels)
                              .c_str());
        const SubImageRange range = SubImagesOf(lists, k);
        counted = range.end;
        for (size_t s = range.first; s < range.end; ++s) {
            const CIMLib& tile = *lists.subImages[s];
            std::printf("%s", CFormat("  %s in %s: %d x %d, insertion point %s, pixel size %s\n", tile.fileName.c_str(),
                                      tile.filePath.c_str(), tile.width, tile.height,
                                      Place(tile.insertionX, tile.insertionY, tile.pixelSize).c_str(),
                                      FormatGroundValue(tile.pixelSize).c_str())
                                  .c_str());
        }
        // The announced count comes from the file and can be negative. It is raised to 0 before
        // the cast, since -1 would otherwise turn into a huge size_t and be compared as such.
        if (range.size() != static_cast<size_t>(std::max(image.subImageCount, 0)))
            PrintWarning(CFormat("%s: %d sub-images announced, %zu listed", image.fileName.c_str(), image.subImageCount,
                                 range.size()));
    }
    if (counted < lists.subImages.size())
        PrintWarning(CFormat("%zu sub-images belong to no image", lists.subImages.size() - counted));
}

void ImportSet(const std::string& setPath, const std::string& otherPath, CliContext& context)
{
    SetFileNotices notices;
    const ImportImageSetResult result = ImportImageSet(setPath, otherPath, &notices);
    if (!result.status.ok()) {
        PrintError(result.status.message());
        context.exitCode = 1;
        return;
    }
    std::printf("imported %zu images and %zu sub-images from %s\n", result.imagesImported, result.subImagesImported,
                result.importedPath.c_str());
}

void RemoveFromSet(const std::string& setPath, const std::string& imageName, CliContext& context)
{
    SetFileNotices notices;
    const RemoveImageResult result = RemoveImageFromSet(setPath, imageName, &notices);
    // Without a rewritten set there is no removal to report, so the function stops here. Past this
    // point the removal has taken place, and later failures are printed in addition to the summary
    // line, not in its place.
    if (!result.setRewritten) {
        PrintError(result.status.message());
        context.exitCode = 1;
        return;
    }
    for (const std::string& notDeleted : result.deletion.notDeleted)
        PrintError("not deleted: " + notDeleted);
    for (const std::string& kept : result.deletion.kept)
        PrintWarning("kept, still used by the set: " + kept);
    // A failure at this stage sets the exit code but does not return: the image is gone from the
    // set file, and the last line still has to say so.
    if (!result.status.ok()) {
        PrintError(result.status.message());
        context.exitCode = 1;
    }
    std::printf("removed %s with %zu sub-images; %zu files deleted\n", imageName.c_str(), result.subImagesRemoved,
                result.deletion.deleted.size());
}

// The length of the valid UTF-8 sequence at `text[pos]`, or 0 when the bytes there are
// not one (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF or
// cut short).
size_t Utf8SequenceAt(const std::string& text, size_t pos)
{
    // Plain char may be signed, and a byte such as 0xC3 would then compare as a negative number.
    // `pos` must be below the size of the text.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    // Bounds of the second byte, which the lead bytes E0, ED, F0 and F4 narrow. E0 80 is refused
    // as overlong because 80 is below A0, ED A0 as the start of a surrogate because A0 is above
    // 9F, and F4 90 because it would lie beyond U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. They reach the
    // last branch together with stray continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // This must come before the following bytes are read, so that a sequence cut short by the end
    // of the text is not read past it.
    if (pos + length > text.size())
        return 0;
    if (byte(pos + 1) < low || byte(pos + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(pos + k) < 0x80 || byte(pos + k) > 0xBF)
            return 0;
    return length;
}

bool IsValidUtf8(const std::string& text)
{
    // Each pass moves on by at least one byte, as a length of 0 returns first, so the loop ends.
    // An empty text counts as valid.
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = Utf8SequenceAt(text, pos);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

}  // namespace

// A JSON string literal: quotes, backslashes and control characters escaped; valid
// UTF-8 passes as it is, and each byte that is not part of valid UTF-8 (file names
// need not be text) becomes U+FFFD, so every JSON reader takes the document.
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        const size_t length = Utf8SequenceAt(text, pos);
        // Only one byte is skipped, so that a valid character right after a bad byte is kept. A
        // text ending in the cut-off sequence E2 82 therefore gives two replacement characters,
        // one for each byte.
        if (length == 0) {
            out += "\\ufffd";
            ++pos;
            continue;
        }
        // Longer sequences are copied whole and must not reach the switch, which looks at a single
        // byte. Below this point `c` is ASCII.
        if (length > 1) {
            out.append(text, pos, length);
            pos += length;
            continue;
        }
        ++pos;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += CFormat("\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            else
                out += c;
        }
    }
    return out + "\"";
}

namespace {

// `"path": "..."`, and when the path is not valid UTF-8 also `"pathBytes": "<hex>"`
// with its exact bytes, so a script can still reach the file.
std::string JsonPathFields(const std::string& path)
{
    std::string out = "\"path\": " + JsonString(path);
    // The replacement in JsonString loses information: two names that differ only in a bad byte
    // can give the same "path". The hex form keeps them apart, for example 61ff for the letter a
    // followed by the byte FF.
    if (!IsValidUtf8(path)) {
        out += ", \"pathBytes\": \"";
        // The inner cast keeps each byte at two digits. Where char is signed, FF converted
        // directly to unsigned would print as ffffffff.
        for (const char c : path)
            out += CFormat("%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += "\"";
    }
    return out;
}

struct CheckOptions {
    std::string setPath;
    bool json = false;
    bool deleteOrphans = false;
};

void CheckSet(const CheckOptions& options, CliContext& context)
{
    const SetCheckResult check = CheckImageSet(options.setPath);
    // When the check itself fails, the function ends before any output, with --json too: standard
    // output stays empty, and a script has to go by the exit code.
    if (!check.status.ok()) {
        PrintError(check.status.message());
        context.exitCode = 1;
        return;
    }
    TileDeletionResult deletion;
    // Stays untouched without --delete-orphans, so the tests further down rely on a default Status
    // being ok.
    Status deleteStatus;
    // Deleting comes before printing so that the report can name the deleted files. The check is
    // not repeated: counts, problems and healthy() still describe the set as it was before the
    // deletion.
    if (options.deleteOrphans)
        deletion = DeleteUnlistedTiles(options.setPath, check, &deleteStatus);

    if (options.json) {
        std::printf("{\"set\": %s, \"images\": %zu, \"subImages\": %zu, \"healthy\": %s, \"problems\": [",
                    JsonString(options.setPath).c_str(), check.images, check.subImages,
                    check.healthy() ? "true" : "false");
        for (size_t i = 0; i < check.problems.size(); ++i) {
            const SetProblem& problem = check.problems[i];
            // The comma goes in front of every entry but the first, which leaves none trailing.
            // The kind is printed without JsonString, so SetProblemKindName must return names that
            // need no escaping.
            std::printf("%s\n  {\"kind\": \"%s\", %s, \"detail\": %s}", i ? "," : "", SetProblemKindName(problem.kind),
                        JsonPathFields(problem.path).c_str(), JsonString(problem.detail).c_str());
        }
        // The line break before the bracket is written only after entries, so an empty list prints
        // as [].
        std::printf("%s], \"unowned\": [", check.problems.empty() ? "" : "\n");
        for (size_t i = 0; i < check.unowned.size(); ++i)
            std::printf("%s\n  {%s}", i ? "," : "", JsonPathFields(check.unowned[i]).c_str());
        std::printf("%s]", check.unowned.empty() ? "" : "\n");
        // The key is present only when deletion was asked for. A script can thus tell an empty
        // list, nothing deleted, from a run that did not try.
        if (options.deleteOrphans) {
            std::printf(", \"deleted\": [");
            for (size_t i = 0; i < deletion.deleted.size(); ++i)
                std::printf("%s%s", i ? ", " : "", JsonString(deletion.deleted[i]).c_str());
            std::printf("]");
        }
        std::printf("}\n");
    } else {
        for (const SetProblem& problem : check.problems)
            std::printf("%s: %s: %s\n", SetProblemKindName(problem.kind), problem.path.c_str(), problem.detail.c_str());
        for (const std::string& path : check.unowned)
            std::printf(
                "unowned-file: %s: named like a tile, but neither this set nor another set file beside it "
                "lists it, and no image of this set has tiles of its base name and extension; left alone\n",
                path.c_str());
        for (const std::string& path : deletion.deleted)
            std::printf("deleted: %s\n", path.c_str());
        std::printf("%s: %zu images, %zu sub-images, %zu problems\n", options.setPath.c_str(), check.images,
                    check.subImages, check.problems.size());
    }
    // These go to standard error in both modes, so the JSON document on standard output is not
    // broken up by them.
    for (const std::string& notDeleted : deletion.notDeleted)
        PrintError("not deleted: " + notDeleted);
    if (!deleteStatus.ok())
        PrintError(deleteStatus.message());
    if (!check.healthy() || !deleteStatus.ok())
        context.exitCode = 1;
}

struct RenderOptions {
    std::string setPath;
    std::string outputPath;
    std::string extent;
    std::string pixelSize;
};

// The live line of a render on a terminal: rows written of the image's rows.
class RenderProgressLine {
public:
    RenderProgressLine(bool live, uint32_t rows) : m_live(live), m_rows(rows) {}
    // The destructor ends the live line, so the object has to be destroyed before other messages
    // are printed; RenderSet does this with line.reset().
    ~RenderProgressLine()
    {
        if (m_shown)
            std::fputc('\n', stderr);
    }
    void show(uint32_t rowsDone)
    {
        // The test for zero rows also protects the division below.
        if (!m_live || m_rows == 0)
            return;
        constexpr uint32_t kBarWidth = 30;
        // The product is formed in 64 bits because 30 times the row number no longer fits 32 bits
        // from 143165577 rows on. For 250 of 1000 rows the result is 7. rowsDone must not exceed
        // m_rows, or the unsigned subtraction for the dots would wrap around.
        const uint32_t filled = static_cast<uint32_t>(static_cast<uint64_t>(kBarWidth) * rowsDone / m_rows);
        std::string bar(filled, '#');
        bar.append(kBarWidth - filled, '.');
        std::fprintf(stderr, "\r[%s] row %u of %u ", bar.c_str(), rowsDone, m_rows);
        std::fflush(stderr);
        m_shown = true;
    }

private:
    bool m_live;
    uint32_t m_rows;
    bool m_shown = false;
};

const char* LevelName(int level)
{
    // The index is the level number, with the tiles at 0 and the overview last at 6.
    // kOverviewLevel must not exceed that last index, so a new level needs a name here too.
    // Numbers outside the range are named as the tiles.
    static const char* const kNames[] = {"the tiles",     "the _B levels", "the _C levels", "the _D levels",
                                         "the _E levels", "the _F levels", "the overview"};
    return level >= 0 && level <= kOverviewLevel ? kNames[level] : "the tiles";
}

void RenderSet(const RenderOptions& options, CliContext& context)
{
    RenderImageSetRequest request;
    request.setPath = options.setPath;
    request.outputPath = options.outputPath;
    if (!options.extent.empty()) {
        std::vector<double> values;
        // The option is parsed here rather than by CLI11, which only sees a string. The exception
        // leaves through the subcommand's callback and so ends up with the other usage errors of
        // the parse, before the render has started.
        if (!ParseNumberList(options.extent, values) || values.size() != 4)
            throw CLI::ValidationError("--extent",
                                       "XMIN,YMIN,XMAX,YMAX as four numbers, not \"" + options.extent + "\"");
        // The comparisons are negated so that a NaN, which compares false with everything, is
        // refused as well. Equal limits fail too: 10,0,10,5 has no width.
        if (!(values[0] < values[2]) || !(values[1] < values[3]))
            throw CLI::ValidationError("--extent", "XMIN must be below XMAX and YMIN below YMAX");
        request.extent = GroundExtent{values[0], values[1], values[2], values[3]};
    }
    if (!options.pixelSize.empty()) {
        std::vector<double> values;
        if (!ParseNumberList(options.pixelSize, values) || values.size() != 1 || !(values[0] > 0))
            throw CLI::ValidationError("--pixel-size", "a positive number, not \"" + options.pixelSize + "\"");
        request.pixelSize = values[0];
    }

    InterruptGuard interruptGuard;
    // Stays null until the render reports its height through `started`, which is why the row
    // callback tests it first. Both callbacks hold it by reference, so it must live until
    // RenderImageSet returns.
    std::unique_ptr<RenderProgressLine> line;
    request.started = [&line](uint32_t, uint32_t height, int) {
        line = std::make_unique<RenderProgressLine>(::isatty(STDERR_FILENO) == 1, height);
    };
    RowProgress progress;
    progress.cancel = CancelOn(interruptGuard.flag());
    progress.rowsDone = [&line](uint32_t rows) {
        if (line)
            line->show(rows);
    };
    const RenderImageSetResult result = RenderImageSet(request, progress);
    // Destroying the line writes its newline, so this must precede the error or the result printed
    // below.
    line.reset();
    if (!result.status.ok()) {
        PrintError(result.status.message());
        context.exitCode = 1;
        return;
    }
    std::printf("%s", CFormat("%s: %u x %u pixels of %s, drawn from %s\n", result.imagePath.c_str(), result.width,
                              result.height, FormatGroundValue(result.geo.pixelSizeX).c_str(), LevelName(result.level))
                          .c_str());
    std::printf("world file: %s\n", result.worldFilePath.c_str());
    if (!result.prjFilePath.empty())
        std::printf("prj: %s\n", result.prjFilePath.c_str());
    // Missing or hatched files lead to warnings only; the exit code is left alone, because the
    // image was written.
    if (result.missingFiles > 0 || !result.hatched.empty()) {
        PrintWarning(
            CFormat("%zu tile or level files of the set are missing (set check lists them); %zu files are "
                    "drawn hatched in this image",
                    result.missingFiles, result.hatched.size()));
        // Keeps a badly damaged set from flooding the terminal: of 13 hatched files, 10 are listed
        // and the last warning says 3 more.
        constexpr size_t kListed = 10;
        for (size_t i = 0; i < result.hatched.size() && i < kListed; ++i)
            PrintWarning("hatched: " + result.hatched[i].path + ": " + result.hatched[i].reason);
        if (result.hatched.size() > kListed)
            PrintWarning(CFormat("and %zu more drawn hatched", result.hatched.size() - kListed));
    }
}
}  // namespace

// The callbacks registered here run later, during the parse, and hold `context` by reference, so
// it must outlive the parse.
void AddImageSetCommands(CLI::App& app, CliContext& context)
{
    {
        auto* tile = app.add_subcommand("tile", "Cut images into tiles and add them to an image set");
        // The options are shared because add_option keeps references to the fields, which are
        // filled after this function has returned. The callback's copy of the pointer keeps them
        // alive; a plain local would be gone by then.
        auto options = std::make_shared<TileOptions>();
        tile->add_option("--set", options->setPath, "Image set file (.idb); created when missing")->required();
        tile->add_option("--layout", options->layout, "cad (default) or tractlog (BMP tiles)")
            ->check(CLI::IsMember({"cad", "tractlog"}));
        tile->add_option("--max", options->maxDimension,
                         "Maximum tile side in pixels (default 2000 for cad, 400 for tractlog)")
            ->check(CLI::Range(1, 100000));
        tile->add_option("--format", options->format, "Tile format: jpg (default), tif or bmp")
            ->check(CLI::IsMember({"jpg", "tif", "bmp"}));
        tile->add_option("--threads", options->encoderThreads, "Helper threads that encode tiles (0 to 16)")
            ->check(CLI::Range(0, 16));
        tile->add_option("--jobs", options->jobs,
                         "Images tiled at the same time (default: one per two cores); the set lists "
                         "them in the order given")
            ->check(CLI::Range(1, 64));
        // The option object is kept because the value cannot show whether the user gave --quality:
        // a typed 75 looks the same as the default.
        auto* quality =
            tile->add_option("--quality", options->quality, "Quality of JPEG tiles and levels, 1 to 100 (default 75)")
                ->check(CLI::Range(kMinJpegQuality, kMaxJpegQuality));
        tile->add_option("--resample", options->resample,
                         "How the levels are made: nearest (default, every other pixel) or average")
            ->check(CLI::IsMember({"nearest", "average"}));
        tile->add_option("IMAGE", options->images, "Images to add (BMP, JPEG, TIFF, MrSID)")->required();
        tile->callback([&context, options, quality] {
            // The test involves several options, so it waits for the callback, when all of them
            // have been read. An explicit --quality 75 with --format tif is refused, although it
            // equals the default.
            if (!quality->empty() && (options->format != "jpg" || options->layout == "tractlog"))
                throw CLI::ValidationError("--quality", "applies only to JPEG tiles (--format jpg, the cad layout)");
            RunTile(*options, context);
        });
    }
    {
        auto* grid = app.add_subcommand("grid", "Print the tile grid of one image side: count size remainder");
        auto maxDimension = std::make_shared<int>(0);
        auto extent = std::make_shared<int>(0);
        grid->add_option("--max", *maxDimension, "Maximum tile side in pixels")
            ->required()
            ->check(CLI::Range(1, 100000));
        // The upper limit is the largest 32-bit int, the type the value is stored in. An extent of
        // 0 is accepted and passed to ComputeTileGrid like the others.
        grid->add_option("EXTENT", *extent, "Image width or height in pixels")
            ->required()
            ->check(CLI::Range(0, 2147483647));
        grid->callback([maxDimension, extent] {
            const TileGrid result = ComputeTileGrid(*maxDimension, *extent);
            std::printf("%d %d %d\n", result.count, result.size, result.remainder);
        });
    }
    {
        auto* set = app.add_subcommand("set", "Show, check, render, import into, or remove images from an image set");
        set->require_subcommand(1);
        // `show`, `import` and `remove` can share these strings because exactly one subcommand of
        // `set` runs per call. `check` and `render` have option structs of their own.
        auto setPath = std::make_shared<std::string>();
        auto otherPath = std::make_shared<std::string>();
        auto imageName = std::make_shared<std::string>();

        auto* show = set->add_subcommand("show", "List the images and sub-images of a set");
        show->add_option("SET", *setPath, "Image set file (.idb)")->required();
        show->callback([&context, setPath] { ShowSet(*setPath, context); });

        auto* import = set->add_subcommand("import", "Append the images of another set and rewrite the set");
        import->add_option("SET", *setPath, "Image set file (.idb) to extend")->required();
        import->add_option("OTHER", *otherPath, "Image set file to import")->required();
        import->callback([&context, setPath, otherPath] { ImportSet(*setPath, *otherPath, context);
    });

    auto* remove = set->add_subcommand("remove", "Remove an image with its sub-images and their tile files");
    remove->add_option("SET", *setPath, "Image set file (.idb)")->required();
    remove->add_option("IMAGE-NAME", *imageName, "File name of the image as the set lists it")->required();
    remove->callback([&context, setPath, imageName] { RemoveFromSet(*setPath, *imageName, context); });

    auto* check = set->add_subcommand(
        "check", "Compare a set file with the disk; exit 0 when healthy, 1 when anything is listed");
    auto checkOptions = std::make_shared<CheckOptions>();
    check->add_option("SET", checkOptions->setPath, "Image set file (.idb)")->required();
    check->add_flag("--json", checkOptions->json, "Print the findings as one JSON document");
    check->add_flag("--delete-orphans", checkOptions->deleteOrphans,
                    "Delete the tile files that no record lists (and nothing else)");
    check->callback([&context, checkOptions] { CheckSet(*checkOptions, context); });

    auto* render = set->add_subcommand(
        "render", "Write the set's tiles at their ground positions as one image, with its world file and .prj");
    auto renderOptions = std::make_shared<RenderOptions>();
    render->add_option("SET", renderOptions->setPath, "Image set file (.idb)")->required();
    render
        ->add_option("OUT", renderOptions->outputPath,
                     "Image to write; its extension chooses the format (a TIFF is a GeoTIFF)")
        ->required();
    render->add_option("--extent", renderOptions->extent,
                       "Only XMIN,YMIN,XMAX,YMAX of the ground, widened to whole pixels and cut to the set");
    render->add_option("--pixel-size", renderOptions->pixelSize,
                       "Ground size of an output pixel (default: the finest of the set's tiles); the zoom level "
                       "that fits it is drawn");
    // RenderSet may throw a CLI::ValidationError, so it has to be called from within the parse, as
    // here, where CLI11 errors are expected.
    render->callback([&context, renderOptions] { RenderSet(*renderOptions, context); });
}
}
