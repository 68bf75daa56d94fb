// The region source decoded once into a cache: reads after the pass against the whole
// image sampled, reads while the pass is held at a row, a cut JPEG, stopping the pass,
// the sweep of abandoned caches and the default cache folder.
#include "raster/decoded_region_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "raster/jpeg_file.h"
#include "test_support.h"

namespace {

// Takes image coordinates, so a band source can make any row on its own and still agree with
// PatternImage. Sums wrap at 256 and each channel has its own factors: pixel (1, 2) gives 16, 21
// and 26, so a shifted row or column or swapped channels show up as a difference.
uint8_t Sample(uint32_t x, uint32_t y, int c) { return static_cast<uint8_t>(x * (3 + c) + y * (5 + 2 * c) + (x ^ y)); }

CRasterImage PatternImage(uint32_t width, uint32_t height)
{
    CRasterImage image;
    image.Create(width, height, 24);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                image.pictureRow(y)[x * 3 + c] = Sample(x, y, c);
    return image;
}

// Where `a` and `b` differ in picture rows [from, to) (all rows when `to` is 0).
::testing::AssertionResult SameRows(const CRasterImage& a, const CRasterImage& b, uint32_t from = 0, uint32_t to = 0)
{
    // The loop below uses the size of `a` for both images, so unequal sizes have to end here.
    if (a.width != b.width || a.height != b.height)
        return ::testing::AssertionFailure()
               << "sizes " << a.width << " x " << a.height << " and " << b.width << " x " << b.height;
    // A `to` of 0 means the whole height, so a caller passing a computed row count must know it is
    // above 0, or unready rows are compared too. `to` is not clipped to the height. Only width * 3
    // bytes of a row count, not what may follow them.
    for (uint32_t y = from; y < (to ? to : a.height); ++y)
        if (std::memcmp(a.pictureRow(y), b.pictureRow(y), static_cast<size_t>(a.width) * 3) != 0)
            return ::testing::AssertionFailure() << "row " << y << " differs";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult BlackFrom(const CRasterImage& image, uint32_t from)
{
    // With `from` equal to the height there is nothing to check and the answer is success, which
    // the readers' test relies on when a read was complete.
    for (uint32_t y = from; y < image.height; ++y)
        for (size_t i = 0; i < static_cast<size_t>(image.width) * 3; ++i)
            if (image.pictureRow(y)[i] != 0)
                return ::testing::AssertionFailure() << "row " << y << " is not black";
    return ::testing::AssertionSuccess();
}

// What the pass reported, for a test thread to wait on.
class PassRecord {
public:
    // Both calls keep a plain pointer to this record and run on the pass thread, so the record has
    // to outlive the source. The tests declare it before the source for that reason.
    DecodePassListener listener()
    {
        return {[this](uint32_t rowsDone, uint32_t rowsTotal) {
                    std::lock_guard lock(m_mutex);
                    m_progress.push_back(rowsDone);
                    m_total = rowsTotal;
                    // waitForEnd() and waitForRows() share one condition variable but wait for
                    // different things, so all waiters are woken and each checks its own condition
                    // again.
                    m_changed.notify_all();
                },
                [this](const Status& outcome) {
                    std::lock_guard lock(m_mutex);
                    // Outcomes are collected rather than overwritten, so that a second call of
                    // `ended` would show in endings().
                    m_outcomes.push_back(outcome);
                    m_changed.notify_all();
                }};
    }
    // Returns at once when the pass has already ended. There is no time limit, so a held pass must
    // have its gate opened first. The status is copied out while the lock is still held.
    Status waitForEnd()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_outcomes.empty(); });
        return m_outcomes.front();
    }
    // Waits until the rows [0, rows) are reported done.
    void waitForRows(uint32_t rows)
    {
        // The last report is compared, which is the highest as long as the pass goes downwards.
        // With 512 reported, a wait for 600 goes on. `rows` must be a count the pass will reach,
        // and even a wait for 0 rows needs a first report.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_progress.empty() && m_progress.back() >= rows; });
    }
    // Does not wait, so the count is final only after the source was destroyed or cancelled, which
    // joins the pass thread.
    size_t endings()
    {
        std::lock_guard lock(m_mutex);
        return m_outcomes.size();
    }
    std::vector<uint32_t> progress()
    {
        std::lock_guard lock(m_mutex);
        return m_progress;
    }
    uint32_t total()
    {
        std::lock_guard lock(m_mutex);
        return m_total;
    }

private:
    // Guards the three records below, which the pass thread writes and the test thread reads.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_progress;
    uint32_t m_total = 0;
    std::vector<Status> m_outcomes;
};

// Holds the pass at the first band that starts at or below a row, until opened.
class Gate {
public:
    explicit Gate(uint32_t row) : m_row(row) {}
    // Called on whichever thread reads the band. For a gate at row 600, bands with tops below 600
    // go straight through, and the first one at 600 or more stops here. Once open, later bands
    // find the condition true and do not stop.
    void pass(uint32_t top)
    {
        if (top < m_row)
            return;
        std::unique_lock lock(m_mutex);
        // The first band to arrive sets the value and later ones leave it, so waitUntilReached()
        // gives the same row after the gate is opened.
        if (!m_reachedAt)
            m_reachedAt = top;
        // Must come before the wait: the test thread opens the gate only after it hears that the
        // gate was reached, so without this both would sleep for good. The wait then releases the
        // mutex, which lets the test thread look.
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // The top of the band held.
    uint32_t waitUntilReached()
    {
        // Needs a source with a band starting at or below the gate's row, otherwise this never
        // returns.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_reachedAt.has_value(); });
        return *m_reachedAt;
    }
    // The gate stays open from here on. Opening it twice, or before a band has arrived, does no
    // harm, so HeldPass can do it again in its destructor.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    const uint32_t m_row;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<uint32_t> m_reachedAt;
    bool m_open = false;
};

// The pattern's rows, made as they are asked for, held at the gate.
class GatedBandSource : public BandSource {
public:
    // Either pointer may be null: without a gate no band is held, and without a flag the
    // destruction is not recorded. What they point to must outlive this source.
    GatedBandSource(uint32_t width, uint32_t height, Gate* gate, bool* destroyed) : m_gate(gate), m_destroyed(destroyed)
    {
        m_width = width;
        m_height = height;
    }
    // The pass releases its bands on its own thread, so a test may read this plain bool only after
    // that thread was joined.
    ~GatedBandSource() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    bool readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status) override
    {
        // The gate comes before any pixel is made, so none of the held band's rows can reach the
        // cache until it opens.
        if (m_gate)
            m_gate->pass(top);
        if (!CreateBand(*this, top, rows, band, status))
            return false;
        // `y` counts within the band and top + y within the image: row 3 of a band from 600 is
        // image row 603.
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < m_width; ++x)
                for (int c = 0; c < 3; ++c)
                    band.pictureRow(y)[x * 3 + c] = Sample(x, top + y, c);
        return true;
    }

private:
    Gate* m_gate;
    bool* m_destroyed;
};

// A pass over the 300 x 2000 pattern held at the first band from row 600.
struct HeldPass {
    // The order of the members matters. They are destroyed from the last to the first, so the
    // source joins its pass while the gate and record it uses still exist. The destructor's body
    // opens the gate before that, as the join would otherwise wait for a thread stuck in it.
    Gate gate{600};
    PassRecord record;
    std::unique_ptr<DecodedRegionSource> source;
    uint32_t held = 0;  // the top of the band held: the rows above it are stored

    // A pass still held when the test ends (an assertion failed) is let go.
    ~HeldPass() { gate.open(); }
    ::testing::AssertionResult start(const std::string& folder, bool* bandsGone = nullptr)
    {
        Status status;
        source = OpenDecodedRegionSource(std::make_unique<GatedBandSource>(300, 2000, &gate, bandsGone), folder,
                                         record.listener(), &status);
        if (!source)
            return ::testing::AssertionFailure() << status.message();
        // The band above the one held is stored while that one is read.
        held = gate.waitUntilReached();
        // Reaching the gate does not yet mean that the rows above are published. After this report
        // rowsDone() stays at `held` until the gate opens, because the next rows to store are in
        // the held band.
        record.waitForRows(held);
        return ::testing::AssertionSuccess();
    }
};

std::string WriteJpeg(const TempDir& dir, const std::string& name, uint32_t width, uint32_t height)
{
    const std::string path = dir.file(name);
    // An EXPECT_ because an ASSERT_ cannot be used in a function that returns a value. JPEG is
    // lossy, so tests compare with the decoded file and not with PatternImage.
    EXPECT_EQ(WriteJpegFile(path, PatternImage(width, height), 90), 1);
    return path;
}

// lstat looks at a link itself, not at its target, so a link counts as present even when it leads
// nowhere. Any failure of the call counts as absent.
bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Runs the same rectangles against two cache settings and compares each read with the same read
// from the fully decoded image in memory.
TEST(DecodedRegionSource, ReadsAfterThePassAreTheWholeImageSampled)
{
    TempDir dir;
    const std::string path = WriteJpeg(dir, "photo.jpg", 1000, 700);
    CRasterImage whole;
    ASSERT_EQ(ReadJpegFile(path, whole), 1);
    MemoryRegionSource reference(whole);

    struct Rect {
        const char* name;
        PixelRect rect;
        uint32_t step;
    };
    // Rectangles are left, top, width, height, chosen to lead to different copies. Step 20 from
    // (0, 0) uses the step 4 copy and takes every 5th pixel of it, since 16 does not divide 20.
    // Step 16 from (5, 7) has to use the full-resolution rows, as no larger step divides 5 and 7.
    const Rect kRects[] = {
        {"whole, every pixel", {0, 0, 1000, 700}, 1},
        {"whole, every 3rd", {0, 0, 1000, 700}, 3},
        {"whole, every 4th", {0, 0, 1000, 700}, 4},
        {"whole, every 16th", {0, 0, 1000, 700}, 16},
        {"whole, every 20th", {0, 0, 1000, 700}, 20},
        {"whole, every 256th", {0, 0, 1000, 700}, 256},
        {"the last pixel", {999, 699, 1, 1}, 1},
        {"the right edge, every 4th", {992, 0, 8, 700}, 4},
        {"the bottom rows", {0, 696, 1000, 4}, 1},
        {"the bottom right, every 3rd", {998, 2, 2, 698}, 3},
        {"not on the 4 grid, every 16th", {5, 7, 995, 693}, 16},
        {"on the 4 grid, every 20th", {4, 8, 993, 691}, 20},
        {"on the 16 grid, every 16th", {16, 32, 984, 668}, 16},
        {"on the 64 grid, every 64th", {64, 128, 936, 572}, 64},
        {"on the 256 grid, every 256th", {256, 512, 744, 188}, 256},
        {"on the 4 grid, every 4th, one column", {996, 4, 1, 696}, 4},
    };
    struct Setting {
        const char* name;
        DecodeCacheSettings settings;
    };
    // The step 4 copy takes 250 * 175 * 3 = 131250 bytes, well under the default limit of 4 MiB,
    // so the first setting reads sampled copies from memory. A limit of 0 sends them all to files.
    const Setting kSettings[] = {{"reduced copies in memory", {}}, {"everything on disk", {.memoryLevelBytes = 0}}};
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(s.name);
        PassRecord record;
        Status status;
        auto source = OpenDecodedRegionSource(OpenJpegBandSource(path), dir.file("cache"), record.listener(), &status,
                                              s.settings);
        ASSERT_TRUE(source) << status.message();
        // The checks that follow need no further waiting, which requires the pass to publish its
        // rows and its state before it calls `ended`.
        ASSERT_TRUE(record.waitForEnd().ok());
        EXPECT_TRUE(source->finished());
        EXPECT_TRUE(source->passStatus().ok());
        EXPECT_EQ(source->rowsDone(), 700u);
        const std::vector<uint32_t> progress = record.progress();
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 700u);
        EXPECT_EQ(record.total(), 700u);
        for (const Rect& r : kRects) {
            SCOPED_TRACE(r.name);
            CRasterImage expected;
            ASSERT_TRUE(reference.readRegion(r.rect, r.step, expected, nullptr));
            CRasterImage out;
            Status readStatus;
            ASSERT_TRUE(source->readRegion(r.rect, r.step, out, &readStatus)) << readStatus.message();
            EXPECT_TRUE(SameRows(out, expected));
        }
        Status refusal;
        CRasterImage out;
        // Columns 1 to 1000 reach one past the right edge of a 1000 pixel wide image, so the read
        // is refused as a bad argument rather than filled with black.
        EXPECT_FALSE(source->readRegion({1, 0, 1000, 700}, 1, out, &refusal));
        EXPECT_TRUE(refusal.isInvalidArgument());
    }
}

// The gate fixes the border between ready and unready rows, so reads above, across and below it
// can be checked exactly, and again once the pass is complete.
TEST(DecodedRegionSource, RowsThePassHasNotReachedAreNotReady)
{
    TempDir dir;
    const CRasterImage whole = PatternImage(300, 2000);
    MemoryRegionSource reference(whole);
    HeldPass pass;
    ASSERT_TRUE(pass.start(dir.path()));
    DecodedRegionSource* source = pass.source.get();
    const uint32_t held = pass.held;
    // Both limits are needed below: at 0 there would be no ready row to compare, and at 2000 the
    // rectangle below the border would be empty.
    ASSERT_GT(held, 0u);
    ASSERT_LT(held, 2000u);
    EXPECT_EQ(source->rowsDone(), held);
    EXPECT_FALSE(source->finished());
    EXPECT_TRUE(source->passStatus().ok());

    CRasterImage expected;
    CRasterImage out;
    Status readStatus;
    ASSERT_TRUE(source->readRegion({0, 0, 300, held}, 1, out, &readStatus)) << readStatus.message();
    ASSERT_TRUE(reference.readRegion({0, 0, 300, held}, 1, expected, nullptr));
    EXPECT_TRUE(SameRows(out, expected));

    // A rectangle across the held row: the rows above it are read, the rest black,
    // whatever `out` held before.
    ASSERT_TRUE(reference.readRegion({0, 0, 300, 2000}, 4, expected, nullptr));
    ASSERT_TRUE(out.Create(expected.width, expected.height, 24));
    // `out` already has the 75 x 500 size of the result and is filled with white, so a read that
    // reused the buffer without clearing the unready rows would be caught.
    std::memset(out.bits, 0xff, out.rowBytes() * out.height);
    EXPECT_FALSE(source->readRegion({0, 0, 300, 2000}, 4, out, &readStatus));
    EXPECT_TRUE(readStatus.isNotReady()) << readStatus.message();
    // Sampled row r comes from image row 4 * r and is ready when that is below `held`. For 602
    // rows held these are rows 0, 4, ... 600, which makes 151.
    const uint32_t readyRows = SampledExtent(held, 4);
    EXPECT_TRUE(SameRows(out, expected, 0, readyRows));
    EXPECT_TRUE(BlackFrom(out, readyRows));

    Status below;
    EXPECT_FALSE(source->readRegion({0, held, 300, 2000 - held}, 1, out, &below));
    EXPECT_TRUE(below.isNotReady());
    EXPECT_TRUE(BlackFrom(out, 0));

    pass.gate.open();
    ASSERT_TRUE(pass.record.waitForEnd().ok());
    ASSERT_TRUE(source->readRegion({0, 0, 300, 2000}, 4, out, &readStatus)) << readStatus.message();
    EXPECT_TRUE(SameRows(out, expected));
}

// Each thread reads its own rectangle over and over while the pass goes on. The three rectangles
// use the step 1, 4 and 16 copies.
TEST(DecodedRegionSource, ReadersOnSeveralThreadsWhileThePassRuns)
{
    TempDir dir;
    const CRasterImage whole = PatternImage(300, 2000);
    MemoryRegionSource reference(whole);
    struct Read {
        PixelRect rect;
        uint32_t step;
    };
    const Read kReads[] = {{{0, 0, 300, 2000}, 1}, {{4, 100, 296, 1900}, 4}, {{0, 0, 300, 2000}, 16}};
    HeldPass pass;
    ASSERT_TRUE(pass.start(dir.path()));
    DecodedRegionSource* source = pass.source.get();
    // Each read gives the rows the pass had published, the rest black, and succeeds
    // exactly when it gives them all.
    const auto readUntilFinished = [&](const Read& read, std::string& fault) {
        CRasterImage expected;
        reference.readRegion(read.rect, read.step, expected, nullptr);
        for (bool last = false; !last;) {
            // Asked before the read, not after it: a pass that ends during the read may rightly
            // leave it incomplete, but one that ended before must give every row. The loop
            // therefore ends with one read made after the finish.
            last = source->finished();
            CRasterImage out;
            Status readStatus;
            const bool complete = source->readRegion(read.rect, read.step, out, &readStatus);
            uint32_t rows = 0;
            // Counts the rows from the top that match. This works because no sampled row of the
            // pattern is wholly black, so an unready row cannot pass for a read one.
            while (rows < out.height && SameRows(out, expected, rows, rows + 1))
                ++rows;
            if (!BlackFrom(out, rows) || complete != (rows == out.height) || (!complete && !readStatus.isNotReady()) ||
                (last && !complete))
                fault = "a read gave " + std::to_string(rows) + " rows: " + readStatus.message();
            if (!fault.empty())
                return;
        }
    };
    // Each thread writes its own string, and the strings are looked at after the joins, so they
    // need no lock.
    std::string faults[std::size(kReads)];
    std::vector<std::thread> readers;
    for (size_t i = 0; i < std::size(kReads); ++i)
        readers.emplace_back(readUntilFinished, std::cref(kReads[i]), std::ref(faults[i]));
    // Opened after the readers are started, so that their reads can overlap both the held pass and
    // the running one.
    pass.gate.open();
    for (std::thread& reader : readers)
        reader.join();
    for (const std::string& fault : faults)
        EXPECT_EQ(fault, "");
    EXPECT_TRUE(pass.record.waitForEnd().ok());
}

TEST(DecodedRegionSource, CutJpegGivesItsDecodedRowsAndTheReasonBelow)
{
    TempDir dir;
    const std::string path = WriteJpeg(dir, "whole.jpg", 640, 1200);
    std::vector<uint8_t> bytes = ReadAllBytes(path);
    // Keeps the first 60 percent of the file, enough for the header and the upper rows, so that
    // the decoder fails part of the way down.
    bytes.resize(bytes.size() * 6 / 10);
    const std::string cut = dir.file("cut.jpg");
    ASSERT_TRUE(WriteAllBytes(cut, bytes));
    CRasterImage whole;
    // The 0 reports the damage, yet the image keeps its full height, so its upper rows can serve
    // as the reference.
    ASSERT_EQ(ReadJpegFile(cut, whole), 0);
    ASSERT_EQ(whole.height, 1200u);

    PassRecord record;
    Status status;
    auto source = OpenDecodedRegionSource(OpenJpegBandSource(cut), dir.file("cache"), record.listener(), &status);
    ASSERT_TRUE(source) << status.message();
    const Status outcome = record.waitForEnd();
    EXPECT_TRUE(outcome.isCorrupt()) << outcome.message();
    EXPECT_TRUE(source->finished());
    EXPECT_EQ(source->passStatus().message(), outcome.message());
    const uint32_t rowsDone = source->rowsDone();
    EXPECT_GT(rowsDone, 0u);
    EXPECT_LT(rowsDone, 1200u);

    MemoryRegionSource reference(whole);
    CRasterImage expected;
    CRasterImage out;
    Status readStatus;
    EXPECT_FALSE(source->readRegion({0, 0, 640, 1200}, 1, out, &readStatus));
    EXPECT_EQ(readStatus.message(), outcome.message());
    // Only the rows above rowsDone are compared with this. Below it the reference holds whatever
    // ReadJpegFile left there, while the source must give black.
    ASSERT_TRUE(reference.readRegion({0, 0, 640, 1200}, 1, expected, nullptr));
    EXPECT_TRUE(SameRows(out, expected, 0, rowsDone));
    EXPECT_TRUE(BlackFrom(out, rowsDone));
    // A failed pass does not spoil the rows it stored: a rectangle that ends at rowsDone is read
    // with success.
    EXPECT_TRUE(source->readRegion({0, 0, 640, rowsDone}, 1, out, &status)) << status.message();
}

TEST(DecodedRegionSource, StoppingThePassJoinsItAndRemovesTheFolder)
{
    TempDir dir;
    const CRasterImage whole = PatternImage(300, 2000);
    MemoryRegionSource reference(whole);

    {
        SCOPED_TRACE("destroyed while held");
        bool bandsGone = false;
        HeldPass pass;
        ASSERT_TRUE(pass.start(dir.path(), &bandsGone));
        const std::string folder = pass.source->folder();
        EXPECT_TRUE(Exists(folder));
        // The order is needed. Destroying the source first would wait for a thread still held at
        // the gate, and opening the gate first could let the pass run to its end before the stop
        // is asked for. requestCancel() returns at once, so it can come first.
        pass.source->requestCancel();
        pass.gate.open();
        pass.source.reset();
        EXPECT_FALSE(Exists(folder));
        EXPECT_TRUE(bandsGone);
        // Asserted before waitForEnd(), which would block for good if no ending had been reported.
        ASSERT_EQ(pass.record.endings(), 1u);
        EXPECT_TRUE(pass.record.waitForEnd().isCancelled());
        EXPECT_LT(pass.record.progress().back(), 2000u);
    }
    {
        SCOPED_TRACE("cancelled, then read");
        HeldPass pass;
        ASSERT_TRUE(pass.start(dir.path()));
        DecodedRegionSource* source = pass.source.get();
        source->requestCancel();
        pass.gate.open();
        source->cancel();
        EXPECT_FALSE(Exists(source->folder()));
        EXPECT_TRUE(source->finished());
        EXPECT_TRUE(source->passStatus().isCancelled());
        // The rows decoded before the stop stay readable from the open files.
        CRasterImage expected;
        CRasterImage out;
        Status status;
        // Reads up to `held` and no further, since whether the held band itself was stored before
        // the stop is not fixed.
        ASSERT_TRUE(reference.readRegion({0, 0, 300, pass.held}, 1, expected, nullptr));
        ASSERT_TRUE(source->readRegion({0, 0, 300, pass.held}, 1, out, &status)) << status.message();
        EXPECT_TRUE(SameRows(out, expected));
        Status below;
        // The missing rows now give the pass's end as the reason and not kNotReady, as asking
        // again would never bring them.
        EXPECT_FALSE(source->readRegion({0, 0, 300, 2000}, 1, out, &below));
        EXPECT_TRUE(below.isCancelled());
    }
    {
        SCOPED_TRACE("destroyed at once");
        PassRecord record;
        Status status;
        // With no gate the pass may be at any point when the source goes, even complete, so the
        // outcome is not checked, just that it was reported once.
        auto source = OpenDecodedRegionSource(std::make_unique<GatedBandSource>(300, 2000, nullptr, nullptr),
                                              dir.path(), record.listener(), &status);
        ASSERT_TRUE(source) << status.message();
        const std::string folder = source->folder();
        source.reset();
        EXPECT_FALSE(Exists(folder));
        EXPECT_EQ(record.endings(), 1u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DecodedRegionSource, RefusesWhatItCannotDecodeOrKeep)
{
    TempDir dir;
    Status status;
    EXPECT_FALSE(OpenDecodedRegionSource(nullptr, dir.path(), {}, &status));
    EXPECT_TRUE(status.isInvalidArgument());
    // Cleared so that the reason left by the refusal before cannot satisfy the next check.
    status = Status::Ok();
    EXPECT_FALSE(OpenDecodedRegionSource(std::make_unique<GatedBandSource>(10, 10, nullptr, nullptr), "", {}, &status));
    EXPECT_TRUE(status.isInvalidArgument());
    status = Status::Ok();
    EXPECT_FALSE(OpenDecodedRegionSource(std::make_unique<GatedBandSource>(10, 10, nullptr, nullptr),
                                         ReadOnlyFolder(dir) + "/cache", {}, &status));
    EXPECT_FALSE(status.ok());
}

// Regression guard: a window that was killed left its decoded copies on disk for good.
TEST(DecodedRegionSource, SweepRemovesCachesOfProcessesThatAreGone)
{
    TempDir dir;
    const std::string parent = dir.file("decoded");
    // Before the source starts its thread.
    const pid_t child = EndedProcessId();
    ASSERT_GT(child, 0);
    PassRecord record;
    Status status;
    // Its own folder lies in the folder swept below and must survive, files included, because this
    // process is still running.
    auto live = OpenDecodedRegionSource(std::make_unique<GatedBandSource>(40, 30, nullptr, nullptr), parent,
                                        record.listener(), &status);
    ASSERT_TRUE(live) << status.message();
    ASSERT_TRUE(record.waitForEnd().ok());

    // A mark that surely differs from this machine's. The names built from it carry the ended
    // process's id, which must not count as a sign of abandonment for another machine's folder.
    const std::string otherMark = TemporaryHostMark() == "0badc0de" ? "0badc0df" : "0badc0de";
    const std::string otherName = ".tv" + otherMark + "-" + std::to_string(child);
    // The link case points here. The file inside shows whether the sweep followed the link and
    // deleted what lies behind it.
    const std::string target = dir.file("elsewhere");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_TRUE(WriteAllText(target + "/keep", "x"));

    enum class Kind { Folder, File, Link };
    struct Case {
        const char* name;
        std::string entry;
        Kind kind;
        bool removed;
        bool threeDaysOld = false;
    };
    // The last number in each name keeps the entries apart. Process 1 runs as long as the system
    // does, so its folder is in use. Two entries are expected to go: the ended process's folder
    // and the other machine's old one.
    const Case kCases[] = {
        {"a killed process's", TemporaryFileName(child, 0), Kind::Folder, true},
        {"another live process's", TemporaryFileName(1, 0), Kind::Folder, false},
        {"another machine's, in use", otherName + "-1.tmp", Kind::Folder, false},
        {"another machine's, untouched for days", otherName + "-2.tmp", Kind::Folder, true, true},
        {"a file under such a name", TemporaryFileName(child, 3), Kind::File, false},
        {"a link under such a name", TemporaryFileName(child, 4), Kind::Link, false},
    };
    for (const Case& c : kCases) {
        const std::string path = JoinPath(parent, c.entry);
        if (c.kind == Kind::Folder) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            ASSERT_TRUE(WriteAllText(path + "/step1.raw", "rows"));
        } else if (c.kind == Kind::File) {
            ASSERT_TRUE(WriteAllText(path, "x"));
        } else {
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        }
        // Done after the file is written, because adding a file to a folder renews the folder's
        // modification time. Three days is 259200 seconds, past the two-day limit.
        if (c.threeDaysOld) {
            const timespec old[2] = {{time(nullptr) - 3 * 86400, 0}, {time(nullptr) - 3 * 86400, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
        }
    }
    EXPECT_EQ(RemoveAbandonedDecodeCaches(parent), 2u);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Exists(JoinPath(parent, c.entry)), !c.removed);
    }
    EXPECT_TRUE(Exists(target + "/keep"));
    EXPECT_TRUE(Exists(live->folder() + "/step1.raw"));
    CRasterImage out;
    EXPECT_TRUE(live->readRegion({0, 0, 40, 30}, 1, out, &status)) << status.message();
}

TEST(DecodedRegionSource, DefaultCacheFolder)
{
    TempDir dir;
    const std::string readOnly = ReadOnlyFolder(dir);
    const std::string uid = std::to_string(geteuid());
    struct Case {
        const char* name;
        const char* xdg;  // null: unset
        std::string home;
        std::string expected;
    };
    // In the first case "/" is a marker, not the value set: the loop replaces it with a temporary
    // folder and puts that folder before `expected`. The relative "cache" is set as it stands and
    // has to be passed over in favour of the home folder.
    const Case kCases[] = {
        {"the cache setting", "/", dir.file("home"), "/tilvane/decoded"},
        {"home, the setting relative", "cache", dir.file("home"), dir.file("home") + "/.cache/tilvane/decoded"},
        {"home, no setting", nullptr, dir.file("home"), dir.file("home") + "/.cache/tilvane/decoded"},
        {"home not writable", nullptr, readOnly, dir.file("tmp") + "/tilvane-" + uid + "/decoded"},
        {"no home", nullptr, "", dir.file("tmp") + "/tilvane-" + uid + "/decoded"},
    };
    // Copies the value, since the pointer from getenv may not survive a later setenv, and keeps
    // unset apart from empty.
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const std::optional<std::string> xdg = saved("XDG_CACHE_HOME");
    const std::optional<std::string> home = saved("HOME");
    const std::optional<std::string> tmp = saved("TMPDIR");
    const std::string xdgFolder = dir.file("xdg");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string xdgValue = c.xdg && c.xdg[0] == '/' ? xdgFolder : c.xdg ? c.xdg : "";
        if (c.xdg)
            setenv("XDG_CACHE_HOME", xdgValue.c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        if (c.home.empty())
            unsetenv("HOME");
        else
            setenv("HOME", c.home.c_str(), 1);
        // Set in each case, so that a fall back to the temporary folder lands inside the test's
        // own folder.
        setenv("TMPDIR", dir.file("tmp").c_str(), 1);
        const std::string expected = c.xdg && c.xdg[0] == '/' ? xdgFolder + c.expected : c.expected;
        const std::string folder = DefaultDecodeCacheFolder();
        EXPECT_EQ(folder, expected);
        // The folder has to exist as well, not just be named correctly.
        EXPECT_TRUE(std::filesystem::is_directory(folder));
    }
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    };
    // The variables belong to the whole test process. The loop uses EXPECT_ checks alone, because
    // a failed ASSERT_ would return before these lines put the old values back.
    restore("XDG_CACHE_HOME", xdg);
    restore("HOME", home);
    restore("TMPDIR", tmp);
}

}  // namespace
