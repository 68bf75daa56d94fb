// tile, grid and set show|import|remove: the image-set commands of tilvane-cli. They
// call the image-set core and print; the batch logic itself lives in imageset/batch.
//
// Threads: `tile` runs each image's TileWorker on a second thread while the main
// thread polls the Ctrl+C flag every 50 ms and passes it on to the job. Progress is
// printed by the worker's thread, the only one writing to standard error meanwhile.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "base/c_format.h"
#include "imageset/batch.h"
#include "imageset/image_set_file.h"
#include "imageset/tile_deletion.h"
#include "imageset/tile_grid.h"
#include "imageset/tile_worker.h"
#include "base/path.h"
#include "base/text.h"

namespace {

void PrintError(const std::string& message) { std::fprintf(stderr, "tilvane-cli: error: %s\n", message.c_str()); }
void PrintWarning(const std::string& message) { std::fprintf(stderr, "tilvane-cli: warning: %s\n", message.c_str()); }

// Ctrl+C: the handler only raises the flag; a second Ctrl+C ends the program the
// ordinary way (SA_RESETHAND).
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) { g_interrupted.store(true); }

class InterruptGuard {
public:
    InterruptGuard()
    {
        g_interrupted.store(false);
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(SIGINT, &action, &m_previous);
    }
    ~InterruptGuard() { sigaction(SIGINT, &m_previous, nullptr); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction m_previous {};
};

// Progress of a tile run on standard error: a live line on a terminal, nothing per
// tile otherwise (the caller prints one line per finished file).
class ProgressPrinter : public TileListener {
public:
    ProgressPrinter(bool live, int fileCount) : m_live(live), m_fileCount(fileCount) {}

    void beginFile(int fileIndex, int tileCount)
    {
        m_fileIndex = fileIndex;
        m_tileCount = tileCount;
        m_start = std::chrono::steady_clock::now();
    }
    void endLine()
    {
        if (m_live && m_lineShown)
            std::fputc('\n', stderr);
        m_lineShown = false;
    }

    void tileStarted(const TileStartedReport& report) override { show(report.tilesStarted - 1); }
    void tileWritten(const TileWrittenReport& report) override
    {
        if (!report.succeeded) {
            endLine();
            PrintError(report.error.empty() ? "cannot write tile " + report.name : report.error);
        }
    }
    void finished(const FinishedReport& report) override { show(report.tilesStarted); }

private:
    void show(int tilesDone)
    {
        if (!m_live)
            return;
        constexpr int kBarWidth = 30;
        const int filled = m_tileCount > 0 ? kBarWidth * tilesDone / m_tileCount : 0;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        const double rate = seconds > 0 ? tilesDone / seconds : 0.0;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kBarWidth - filled), '.');
        std::fprintf(stderr, "\r[%s] tile %d of %d, file %d of %d, %s tiles/s ", bar.c_str(), tilesDone,
                     m_tileCount, m_fileIndex, m_fileCount, CFormat("%.1f", rate).c_str());
        std::fflush(stderr);
        m_lineShown = true;
    }

    bool m_live;
    int m_fileCount;
    int m_fileIndex = 0;
    int m_tileCount = 0;
    bool m_lineShown = false;
    std::chrono::steady_clock::time_point m_start;
};

// Reads the set file, or creates it (and its folder) empty when it does not exist.
bool OpenOrCreateSet(const std::string& setPath, ImageSetLists& lists)
{
    std::error_code error;
    if (std::filesystem::exists(setPath, error)) {
        Status status;
        if (!ReadImageSetFile(setPath, lists, &status)) {
            PrintError(status.message());
            return false;
        }
        return true;
    }
    const std::string folder = DirectoryOf(setPath);
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    if (error) {
        PrintError("cannot create the folder " + folder + ": " + error.message());
        return false;
    }
    Status status;
    if (!WriteImageSetFile(setPath, lists, &status)) {
        PrintError(status.message());
        return false;
    }
    return true;
}

struct TileOptions {
    std::string setPath;
    std::string layout = "cad";
    int maxDimension = 0;
    std::string format = "jpg";
    std::vector<std::string> images;
    int encoderThreads = 2;
};

TileFormat FormatFromName(const std::string& name)
{
    if (name == "tif")
        return TileFormat::Tiff;
    if (name == "bmp")
        return TileFormat::Bmp;
    return TileFormat::Jpeg;
}

// Runs one loaded image through the worker on a second thread, passing Ctrl+C on.
BatchImageOutcome TileOneImage(const BatchLoadResult& loaded, const TilingSettings& settings, ImageSetLists& lists,
                               ProgressPrinter& progress, int fileIndex, Status& status)
{
    // The job lives on the heap and is released only after the worker has been joined.
    auto job = std::make_unique<TileJob>();
    BatchImageRun run(lists, &progress);
    if (!run.start(*job, loaded, settings, &status))
        return BatchImageOutcome::Failed;
    progress.beginFile(fileIndex, job->rowCount * job->columnCount);
    // A Ctrl+C that came while the image was loading stops the run before its first tile.
    if (g_interrupted.load())
        job->cancelRequested.store(true);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        TileWorker(*job, run);
        done.store(true);
    });
    while (!done.load()) {
        if (g_interrupted.load())
            job->cancelRequested.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    worker.join();
    progress.endLine();
    return run.finish(&status);
}

void RunTile(const TileOptions& options, CliContext& context)
{
    const std::string setPath = AbsolutePath(options.setPath);
    if (!EndsWithNoCase(setPath, ".idb")) {
        PrintError(setPath + ": " + kNotAnImageSetFileMessage);
        context.exitCode = 1;
        return;
    }
    ImageSetLists lists;
    if (!OpenOrCreateSet(setPath, lists)) {
        context.exitCode = 1;
        return;
    }
    const bool tractlog = options.layout == "tractlog";
    TilingSettings settings;
    settings.setPath = setPath;
    settings.outputFolder = DirectoryOf(setPath);
    settings.maxDimension = options.maxDimension > 0
                                ? options.maxDimension
                                : DefaultMaxDimension(tractlog ? TileLayout::Tractlog : TileLayout::Cad);
    // The Tractlog layout always writes BMP tiles.
    settings.format = tractlog ? TileFormat::Bmp : FormatFromName(options.format);
    settings.encoderThreads = options.encoderThreads;

    InterruptGuard interruptGuard;
    const bool live = ::isatty(STDERR_FILENO) == 1;
    const int fileCount = static_cast<int>(options.images.size());
    ProgressPrinter progress(live, fileCount);
    bool anyFailed = false;
    for (int i = 0; i < fileCount; ++i) {
        if (g_interrupted.load())
            break;
        const std::string path = AbsolutePath(options.images[static_cast<size_t>(i)]);
        const BatchLoadResult loaded =
            AcceptBatchImage(LoadImageFile(path, BatchLoadOptions([] { return g_interrupted.load(); })));
        if (loaded.outcome != BatchLoadOutcome::Loaded) {
            if (loaded.outcome != BatchLoadOutcome::Cancelled)
                PrintError(path + ": " + loaded.message);
            anyFailed = true;
            continue;
        }
        Status status;
        const BatchImageOutcome outcome = TileOneImage(loaded, settings, lists, progress, i + 1, status);
        switch (outcome) {
        case BatchImageOutcome::Added:
            std::fprintf(stderr, "file %d of %d: %s: %d tiles\n", i + 1, fileCount, path.c_str(),
                         lists.images.back()->subImageCount);
            break;
        case BatchImageOutcome::Cancelled:
            anyFailed = true;
            break;
        case BatchImageOutcome::Failed:
            PrintError(path + ": not added to the set: " + status.message());
            anyFailed = true;
            break;
        case BatchImageOutcome::SetFileFailed:
            PrintError(path + ": tiled, but the set file could not be rewritten: " + status.message());
            anyFailed = true;
            break;
        }
    }
    if (g_interrupted.load()) {
        std::fprintf(stderr, "cancelled: %s keeps the images completed before\n", setPath.c_str());
        anyFailed = true;
    }
    if (anyFailed)
        context.exitCode = 1;
}

bool ReadExistingSet(const std::string& path, ImageSetLists& lists)
{
    Status status;
    if (!ReadImageSetFile(path, lists, &status)) {
        PrintError(status.message());
        return false;
    }
    return true;
}

void ShowSet(const std::string& path, CliContext& context)
{
    ImageSetLists lists;
    if (!ReadExistingSet(path, lists)) {
        context.exitCode = 1;
        return;
    }
    std::printf("%s: %zu images, %zu sub-images\n", path.c_str(), lists.images.size(), lists.subImages.size());
    size_t counted = 0;
    for (size_t k = 0; k < lists.images.size(); ++k) {
        const CSIMLib& image = *lists.images[k];
        std::printf("image %zu: %s in %s\n", k + 1, image.fileName.c_str(), image.filePath.c_str());
        std::printf("%s", CFormat("  size %d x %d, insertion point %2.2f, %2.2f, pixel size %2.2f, %d sub-images, "
                                  "%d zoom levels\n",
                                  image.width, image.height, image.insertionX, image.insertionY, image.pixelSize,
                                  image.subImageCount, image.zoomLevels)
                              .c_str());
        const SubImageRange range = SubImagesOf(lists, k);
        counted = range.end;
        for (size_t s = range.first; s < range.end; ++s) {
            const CIMLib& tile = *lists.subImages[s];
            std::printf("%s", CFormat("  %s in %s: %d x %d, insertion point %2.2f, %2.2f, pixel size %2.2f\n",
                                      tile.fileName.c_str(), tile.filePath.c_str(), tile.width, tile.height,
                                      tile.insertionX, tile.insertionY, tile.pixelSize)
                                  .c_str());
        }
        if (range.size() != static_cast<size_t>(std::max(image.subImageCount, 0)))
            PrintWarning(CFormat("%s: %d sub-images announced, %zu listed", image.fileName.c_str(),
                                 image.subImageCount, range.size()));
    }
    if (counted < lists.subImages.size())
        PrintWarning(CFormat("%zu sub-images belong to no image", lists.subImages.size() - counted));
}

void ImportSet(const std::string& setPath, const std::string& otherPath, CliContext& context)
{
    ImageSetLists lists;
    if (!ReadExistingSet(setPath, lists)) {
        context.exitCode = 1;
        return;
    }
    const size_t images = lists.images.size();
    const size_t subImages = lists.subImages.size();
    std::string chosen;
    Status status;
    if (ReadChosenImageSetFile(otherPath, chosen, lists, &status) != ChosenSetFile::Read) {
        PrintError(chosen + ": " + status.message());
        context.exitCode = 1;
        return;
    }
    if (!WriteImageSetFile(setPath, lists, &status)) {
        PrintError(status.message());
        context.exitCode = 1;
        return;
    }
    std::printf("imported %zu images and %zu sub-images from %s\n", lists.images.size() - images,
                lists.subImages.size() - subImages, chosen.c_str());
}

void RemoveFromSet(const std::string& setPath, const std::string& imageName, CliContext& context)
{
    ImageSetLists lists;
    if (!ReadExistingSet(setPath, lists)) {
        context.exitCode = 1;
        return;
    }
    size_t index = 0;
    while (index < lists.images.size() && lists.images[index]->fileName != imageName)
        ++index;
    if (index == lists.images.size()) {
        PrintError(setPath + ": no image named " + imageName);
        context.exitCode = 1;
        return;
    }
    std::vector<CIMLib> removed;
    RemoveImageFromSet(lists, index, &removed);
    // The set file is rewritten first: tiles are deleted only once no file lists them.
    Status status;
    if (!WriteImageSetFile(setPath, lists, &status)) {
        PrintError(status.message());
        context.exitCode = 1;
        return;
    }
    const TileDeletionResult deletion = DeleteTileFiles(removed, lists, &status);
    for (const std::string& refused : deletion.refused)
        PrintWarning("not deleted: " + refused);
    for (const std::string& kept : deletion.kept)
        PrintWarning("kept, still used by the set: " + kept);
    if (!status.ok()) {
        PrintError(status.message());
        context.exitCode = 1;
    }
    std::printf("removed %s with %zu sub-images; %zu files deleted\n", imageName.c_str(), removed.size(),
                deletion.deleted.size());
}

}  // namespace

void AddImageSetCommands(CLI::App& app, CliContext& context)
{
    {
        auto* tile = app.add_subcommand("tile", "Cut images into tiles and add them to an image set");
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
        tile->add_option("IMAGE", options->images, "Images to add (BMP, JPEG, TIFF, MrSID)")->required();
        tile->callback([&context, options] { RunTile(*options, context); });
    }
    {
        auto* grid = app.add_subcommand("grid", "Print the tile grid of one image side: count size remainder");
        auto maxDimension = std::make_shared<int>(0);
        auto extent = std::make_shared<int>(0);
        grid->add_option("--max", *maxDimension, "Maximum tile side in pixels")
            ->required()
            ->check(CLI::Range(1, 100000));
        grid->add_option("EXTENT", *extent, "Image width or height in pixels")
            ->required()
            ->check(CLI::Range(0, 2147483647));
        grid->callback([maxDimension, extent] {
            const TileGrid result = ComputeTileGrid(*maxDimension, *extent);
            std::printf("%d %d %d\n", result.count, result.size, result.remainder);
        });
    }
    {
        auto* set = app.add_subcommand("set", "Show, import into, or remove images from an image set");
        set->require_subcommand(1);
        auto setPath = std::make_shared<std::string>();
        auto otherPath = std::make_shared<std::string>();
        auto imageName = std::make_shared<std::string>();

        auto* show = set->add_subcommand("show", "List the images and sub-images of a set");
        show->add_option("SET", *setPath, "Image set file (.idb)")->required();
        show->callback([&context, setPath] { ShowSet(*setPath, context); });

        auto* import = set->add_subcommand("import", "Append the images of another set and rewrite the set");
        import->add_option("SET", *setPath, "Image set file (.idb) to extend")->required();
        import->add_option("OTHER", *otherPath, "Image set file to import")->required();
        import->callback([&context, setPath, otherPath] { ImportSet(*setPath, *otherPath, context); });

        auto* remove = set->add_subcommand("remove", "Remove an image with its sub-images and their tile files");
        remove->add_option("SET", *setPath, "Image set file (.idb)")->required();
        remove->add_option("IMAGE-NAME", *imageName, "File name of the image as the set lists it")->required();
        remove->callback([&context, setPath, imageName] { RemoveFromSet(*setPath, *imageName, context); });
    }
}
