// The layout writer: rows come in from the top; each level (the full image, then each
// overview) keeps one row of blocks, averages each pair of its rows into a row of the
// next level, and encodes a full row of blocks on two threads into its temporary file,
// each block already framed by its leader and trailer. finish() lays the directories
// out, decides classic or BigTIFF from the exact size, writes the header, the
// structural note and the directories, then copies the levels' files in, smallest
// first.
#include "raster/tiff_layout_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/c_format.h"
#include "base/file.h"
#include "base/path.h"
#include "raster/pixel_ops.h"
#include "raster/raster_image.h"
#include "raster/tiff_block_encoder.h"

namespace {

constexpr uint32_t kOverviewStopSide = 256;
constexpr uint32_t kStripRows = 16;  // a multiple of the JPEG blocks' 16 rows
constexpr uint64_t kStripBufferBytes = 8u << 20;
constexpr uint32_t kEncoderThreads = 2;

// TIFF field types.
constexpr uint16_t kAscii = 2;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;
constexpr uint16_t kUndefined = 7;
constexpr uint16_t kDouble = 12;
constexpr uint16_t kLong8 = 16;

// The note GDAL-style readers look for right after the header: it says the directories
// come before the data, and that each block carries its size before it and its last
// four bytes after it, so a reader fetching over a network can read ahead safely.
const char kStructuralNote[] =
    "LAYOUT=IFDS_BEFORE_DATA\nBLOCK_ORDER=ROW_MAJOR\nBLOCK_LEADER=SIZE_AS_UINT4\n"
    "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\nKNOWN_INCOMPATIBLE_EDITION=NO\n";

void PutLittle(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One directory entry: its values already coded, little-endian.
struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    std::vector<uint8_t> bytes;
};

Entry Shorts(uint16_t tag, std::initializer_list<uint16_t> values)
{
    Entry entry{tag, kShort, values.size(), {}};
    for (uint16_t v : values)
        PutLittle(entry.bytes, v, 2);
    return entry;
}

Entry Long(uint16_t tag, uint32_t value)
{
    Entry entry{tag, kLong, 1, {}};
    PutLittle(entry.bytes, value, 4);
    return entry;
}

// A directory and the values that do not fit in its entries, placed at `at`; the next
// directory's offset is `next` (0 for the last).
std::vector<uint8_t> SerializeDirectory(std::vector<Entry> entries, uint64_t at, bool big, uint64_t next)
{
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const int offsetBytes = big ? 8 : 4;
    const uint64_t headBytes = big ? 8 + 20 * entries.size() + 8 : 2 + 12 * entries.size() + 4;
    std::vector<uint8_t> out;
    std::vector<uint8_t> values;  // the out-of-line values, after the directory
    PutLittle(out, entries.size(), big ? 8 : 2);
    for (const Entry& entry : entries) {
        PutLittle(out, entry.tag, 2);
        PutLittle(out, entry.type, 2);
        PutLittle(out, entry.count, offsetBytes);
        if (entry.bytes.size() <= static_cast<size_t>(offsetBytes)) {
            out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
            out.resize(out.size() + offsetBytes - entry.bytes.size(), 0);
            continue;
        }
        if (values.size() % 2)
            values.push_back(0);  // values start on a word boundary
        PutLittle(out, at + headBytes + values.size(), offsetBytes);
        values.insert(values.end(), entry.bytes.begin(), entry.bytes.end());
    }
    PutLittle(out, next, offsetBytes);
    out.insert(out.end(), values.begin(), values.end());
    if (out.size() % 2)
        out.push_back(0);
    return out;
}

// An unnamed file in the output's folder (on the same disk, so the copy at the end
// stays there); one that a killed process leaves cannot outlive it. Where the file
// system has no unnamed files, a hidden one is made and its name removed at once.
FileDescriptor OpenScratchFile(const std::string& outputPath, Status* status)
{
    const std::string folder = DirectoryOf(AbsolutePath(outputPath));
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        const std::string named = TemporaryPathBeside(outputPath);
        fd = ::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::unlink(named.c_str());
    }
    if (fd < 0)
        Fail(status,
             PosixError(CFormat("cannot create a temporary file in the folder of \"%s\"", outputPath.c_str()), errno));
    return FileDescriptor(fd);
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Appends `size` bytes of `from`, read from its start, to `to`.
bool CopyFile(int from, int to, uint64_t size)
{
    if (::lseek(from, 0, SEEK_SET) != 0)
        return false;
    while (size > 0) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, size, 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied <= 0)
            break;  // not supported between these files, or a short file: copy by hand
        size -= static_cast<uint64_t>(copied);
    }
    std::vector<uint8_t> buffer(size > 0 ? 1u << 20 : 0);
    while (size > 0) {
        const ssize_t got = ::read(from, buffer.data(), std::min<uint64_t>(size, buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || !WriteAll(to, buffer.data(), static_cast<size_t>(got)))
            return false;
        size -= static_cast<uint64_t>(got);
    }
    return true;
}

// One encoding thread's own encoder and block buffer.
struct Encoder {
    std::unique_ptr<TiffBlockEncoder> codec;
    std::vector<uint8_t> block;
    Status status;
};

struct Level {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t blockWidth = 0;  // tile width, or the image width for strips
    uint32_t blockHeight = 0;  // tile height, or the rows of a strip
    uint32_t blocksAcross = 0;
    uint32_t blocksDown = 0;
    uint32_t bufferRows = 0;  // rows held before they are encoded: one or more block rows
    size_t rowBytes = 0;
    std::unique_ptr<uint8_t[]> rows;  // bufferRows rows of width RGB pixels
    uint32_t buffered = 0;  // rows in `rows`
    uint32_t received = 0;  // rows of the level given so far
    FileDescriptor scratch;  // the framed blocks, in order
    uint64_t scratchBytes = 0;
    std::vector<uint32_t> blockBytes;  // each block's size without its frame
};

class TiffLayoutRowSink : public RowSink {
public:
    TiffLayoutRowSink(const std::string& path, uint32_t width, uint32_t height, const WriteOptions& options,
                      const TiffFields& fields)
        : m_path(path), m_width(width), m_height(height), m_options(options), m_fields(fields)
    {}

    bool open(Status* status)
    {
        if (const char* problem = WriteOptionsProblem(m_options))
            return fail(status, Status::InvalidArgument(problem));
        std::vector<OverviewSize> sizes{{m_width, m_height}};
        for (const OverviewSize& size : TiffOverviewSizes(m_width, m_height, m_options))
            sizes.push_back(size);
        for (const OverviewSize& size : sizes) {
            Level level;
            level.width = size.width;
            level.height = size.height;
            level.rowBytes = static_cast<size_t>(size.width) * 3;
            if (m_options.tileSize) {
                level.blockWidth = level.blockHeight = m_options.tileSize;
                level.bufferRows = m_options.tileSize;
            } else {
                level.blockWidth = size.width;
                level.blockHeight = std::min(kStripRows, size.height);
                const uint64_t strips = kStripBufferBytes / std::max<uint64_t>(level.rowBytes * kStripRows, 1);
                level.bufferRows = kStripRows * static_cast<uint32_t>(std::clamp<uint64_t>(strips, 2, 64));
            }
            level.bufferRows = std::min(level.bufferRows, std::max(size.height, level.blockHeight));
            level.blocksAcross = (size.width + level.blockWidth - 1) / level.blockWidth;
            level.blocksDown = (size.height + level.blockHeight - 1) / level.blockHeight;
            m_levels.push_back(std::move(level));
        }
        for (size_t k = 0; k < m_levels.size(); ++k) {
            Level& level = m_levels[k];
            // The rows held are a band of the image: the band limit applies to them.
            if (!CheckImageSize(level.width, level.bufferRows, 24, status))
                return fail(status, Status::Ok());
            level.rows.reset(new (std::nothrow) uint8_t[level.rowBytes * level.bufferRows]);
            if (!level.rows)
                return fail(status, Status::TooLarge("out of memory for the rows of the image"));
            level.scratch = OpenScratchFile(m_path, status);
            if (!level.scratch)
                return fail(status, Status::Ok());
        }
        for (uint32_t t = 0; t < kEncoderThreads; ++t) {
            Encoder encoder;
            encoder.codec = MakeTiffBlockEncoder(m_options.compression, m_options.quality, status);
            if (!encoder.codec)
                return fail(status, Status::Ok());
            m_encoders.push_back(std::move(encoder));
        }
        if (m_options.compression == TiffCompression::Jpeg) {
            m_jpegTables = TiffJpegTables(m_options.quality);
            if (m_jpegTables.empty())
                return fail(status, Status::IoError("the JPEG encoder failed"));
        }
        m_out = FileDescriptor(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!m_out)
            return fail(status, PosixError(CFormat("cannot create \"%s\"", m_path.c_str()), errno));
        return true;
    }

    bool writeRows(const CRasterImage& band, uint32_t first, uint32_t rows, Status* status) override
    {
        if (m_spent || !band.bits || band.bitsPerPixel != 24 || band.width != m_width || first > band.height ||
            rows > band.height - first || rows > m_height - m_levels[0].received)
            return fail(status, Status::InvalidArgument("the rows given do not fit the image"));
        Level& top = m_levels[0];
        for (uint32_t y = 0; y < rows; ++y) {
            // Blue, green, red in memory; red, green, blue in the file.
            const uint8_t* from = band.pictureRow(first + y);
            uint8_t* to = top.rows.get() + top.buffered * top.rowBytes;
            for (uint32_t x = 0; x < m_width; ++x, from += 3, to += 3) {
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
            }
            if (!rowAdded(0, status))
                return fail(status, Status::Ok());
        }
        return true;
    }

    bool finish(Status* status) override
    {
        if (m_spent)
            return fail(status, Status::IoError("the file could not be written"));
        for (const Level& level : m_levels)
            if (level.received != level.height)
                return fail(status, Status::InvalidArgument(
                                        CFormat("%u of %u rows were given", m_levels[0].received, m_height)));
        bool big = false;
        std::vector<uint8_t> head = layOut(big);
        const uint64_t limit = 0xFFFFFFFFull;
        uint64_t total = head.size();
        for (const Level& level : m_levels)
            total += level.scratchBytes;
        if (total > limit) {
            big = true;
            head = layOut(big);
        }
        if (!WriteAll(m_out.get(), head.data(), head.size()))
            return fail(status, PosixError(CFormat("cannot write \"%s\"", m_path.c_str()), errno));
        for (size_t k = m_levels.size(); k-- > 0;) {
            Level& level = m_levels[k];
            if (!CopyFile(level.scratch.get(), m_out.get(), level.scratchBytes))
                return fail(status, PosixError(CFormat("cannot write \"%s\"", m_path.c_str()), errno));
            level.scratch.reset();
        }
        m_out.reset();
        m_spent = true;
        return true;
    }

private:
    // Row `buffered` of level k has just been filled: it goes on to the next level (a
    // pair of rows makes one row there) and the level's rows are encoded once its
    // buffer is full or its last row is in.
    bool rowAdded(size_t k, Status* status)
    {
        Level& level = m_levels[k];
        const uint32_t row = level.received++;
        ++level.buffered;
        const bool last = level.received == level.height;
        if (k + 1 < m_levels.size() && (row % 2 == 1 || last)) {
            Level& next = m_levels[k + 1];
            const uint32_t pair = row % 2 == 1 ? 2 : 1;
            const uint8_t* rows[2] = {level.rows.get() + (level.buffered - pair) * level.rowBytes,
                                      level.rows.get() + (level.buffered - 1) * level.rowBytes};
            AverageBlocks(rows, pair, level.width, 2, next.rows.get() + next.buffered * next.rowBytes, next.width);
            if (!rowAdded(k + 1, status))
                return false;
        }
        if (level.buffered == level.bufferRows || last) {
            if (!encodeRows(level, status))
                return false;
            level.buffered = 0;
        }
        return true;
    }

    // Encodes the blocks of the rows held by `level` and appends them, framed, to its
    // file: tiles padded with copies of the last column and row, strips as they are.
    bool encodeRows(Level& level, Status* status)
    {
        const bool tiled = m_options.tileSize != 0;
        const uint32_t stripCount = (level.buffered + level.blockHeight - 1) / level.blockHeight;
        const uint32_t count = tiled ? level.blocksAcross : stripCount;
        m_encoded.resize(std::max<size_t>(m_encoded.size(), count));
        std::atomic<uint32_t> next{0};
        std::atomic<bool> failed{false};
        auto work = [&](Encoder& encoder) {
            for (uint32_t b; !failed && (b = next++) < count;) {
                uint32_t width = level.blockWidth;
                uint32_t rows = level.blockHeight;
                uint8_t* pixels = nullptr;
                if (tiled) {
                    encoder.block.resize(static_cast<size_t>(width) * rows * 3);
                    FillTile(level, b * level.blockWidth, encoder.block.data());
                    pixels = encoder.block.data();
                } else {
                    rows = std::min(level.blockHeight, level.buffered - b * level.blockHeight);
                    pixels = level.rows.get() + static_cast<size_t>(b) * level.blockHeight * level.rowBytes;
                }
                if (!encoder.codec->encode(pixels, width, rows, m_encoded[b], &encoder.status))
                    failed = true;
            }
        };
        std::thread helper;
        try {
            if (count > 1)
                helper = std::thread(work, std::ref(m_encoders[1]));
        } catch (const std::system_error&) {
            // No thread: the caller's thread encodes every block.
        }
        work(m_encoders[0]);
        if (helper.joinable())
            helper.join();
        for (Encoder& encoder : m_encoders)
            if (!encoder.status.ok()) {
                Fail(status, encoder.status);
                return false;
            }
        m_frame.clear();
        for (uint32_t b = 0; b < count; ++b) {
            const std::vector<uint8_t>& data = m_encoded[b];
            PutLittle(m_frame, data.size(), 4);
            m_frame.insert(m_frame.end(), data.begin(), data.end());
            uint8_t trailer[4] = {0, 0, 0, 0};
            if (data.size() >= 4)
                std::memcpy(trailer, data.data() + data.size() - 4, 4);
            m_frame.insert(m_frame.end(), trailer, trailer + 4);
            level.blockBytes.push_back(static_cast<uint32_t>(data.size()));
        }
        if (!WriteAll(level.scratch.get(), m_frame.data(), m_frame.size())) {
            Fail(status,
                 PosixError(CFormat("cannot write a temporary file in the folder of \"%s\"", m_path.c_str()), errno));
            return false;
        }
        level.scratchBytes += m_frame.size();
        return true;
    }

    // The tile of `level`'s held rows whose left column is `left`, RGB, padded.
    static void FillTile(const Level& level, uint32_t left, uint8_t* tile)
    {
        const uint32_t side = level.blockWidth;
        const uint32_t columns = std::min(side, level.width - left);
        const size_t tileRowBytes = static_cast<size_t>(side) * 3;
        for (uint32_t y = 0; y < level.blockHeight; ++y) {
            uint8_t* to = tile + y * tileRowBytes;
            if (y >= level.buffered) {
                std::memcpy(to, to - tileRowBytes, tileRowBytes);
                continue;
            }
            const uint8_t* from = level.rows.get() + y * level.rowBytes + static_cast<size_t>(left) * 3;
            std::memcpy(to, from, static_cast<size_t>(columns) * 3);
            for (uint32_t x = columns; x < side; ++x)
                std::memcpy(to + x * 3, to + (columns - 1) * 3, 3);
        }
    }

    // The directory entries of level k, its block offsets all 0.
    std::vector<Entry> entriesOf(size_t k, bool big) const
    {
        const Level& level = m_levels[k];
        const bool tiled = m_options.tileSize != 0;
        const bool jpeg = m_options.compression == TiffCompression::Jpeg;
        std::vector<Entry> entries;
        if (k > 0)
            entries.push_back(Long(254, 1));  // NewSubfileType: a reduced copy
        entries.push_back(Long(256, level.width));
        entries.push_back(Long(257, level.height));
        entries.push_back(Shorts(258, {8, 8, 8}));
        entries.push_back(Shorts(259, {TiffCompressionCode(m_options.compression)}));
        entries.push_back(Shorts(262, {static_cast<uint16_t>(jpeg ? 6 : 2)}));  // YCbCr or RGB
        entries.push_back(Shorts(274, {1}));  // Orientation: top left
        entries.push_back(Shorts(277, {3}));
        entries.push_back(Shorts(284, {1}));  // contiguous samples
        entries.push_back(Shorts(296, {1}));  // no resolution unit
        if (TiffCompressionUsesPredictor(m_options.compression))
            entries.push_back(Shorts(317, {2}));
        const uint64_t blocks = static_cast<uint64_t>(level.blocksAcross) * level.blocksDown;
        Entry offsets{static_cast<uint16_t>(tiled ? 324 : 273), big ? kLong8 : kLong, blocks, {}};
        Entry counts{static_cast<uint16_t>(tiled ? 325 : 279), big ? kLong8 : kLong, blocks, {}};
        offsets.bytes.resize(blocks * (big ? 8 : 4));
        counts.bytes.reserve(blocks * (big ? 8 : 4));
        for (uint32_t bytes : level.blockBytes)
            PutLittle(counts.bytes, bytes, big ? 8 : 4);
        entries.push_back(std::move(offsets));
        entries.push_back(std::move(counts));
        if (tiled) {
            entries.push_back(Long(322, level.blockWidth));
            entries.push_back(Long(323, level.blockHeight));
        } else {
            entries.push_back(Long(278, level.blockHeight));
        }
        if (jpeg) {
            entries.push_back(Entry{347, kUndefined, m_jpegTables.size(), m_jpegTables});
            entries.push_back(Shorts(530, {2, 2}));
            Entry reference{532, kRational, 6, {}};
            for (uint32_t value : {0u, 255u, 128u, 255u, 128u, 255u}) {
                PutLittle(reference.bytes, value, 4);
                PutLittle(reference.bytes, 1, 4);
            }
            entries.push_back(std::move(reference));
        }
        if (k == 0)
            for (const TiffField& field : m_fields) {
                Entry entry;
                entry.tag = static_cast<uint16_t>(field.tag);
                if (!field.text.empty()) {
                    entry.type = kAscii;
                    entry.bytes.assign(field.text.begin(), field.text.end());
                    entry.bytes.push_back(0);
                    entry.count = entry.bytes.size();
                } else if (!field.doubles.empty()) {
                    entry.type = kDouble;
                    entry.count = field.doubles.size();
                    for (double value : field.doubles) {
                        uint64_t bits = 0;
                        std::memcpy(&bits, &value, 8);
                        PutLittle(entry.bytes, bits, 8);
                    }
                } else {
                    entry.type = kShort;
                    entry.count = field.shorts.size();
                    for (uint16_t value : field.shorts)
                        PutLittle(entry.bytes, value, 2);
                }
                entries.push_back(std::move(entry));
            }
        return entries;
    }

    // The header, the structural note and every directory with the block offsets
    // filled in: the bytes before the first block's frame.
    std::vector<uint8_t> layOut(bool big) const
    {
        std::vector<uint8_t> head = {'I', 'I'};
        if (big) {
            PutLittle(head, 43, 2);
            PutLittle(head, 8, 2);
            PutLittle(head, 0, 2);
        } else {
            PutLittle(head, 42, 2);
        }
        const size_t firstOffsetAt = head.size();
        PutLittle(head, 0, big ? 8 : 4);
        const std::string note =
            CFormat("GDAL_STRUCTURAL_METADATA_SIZE=%06u bytes\n", static_cast<unsigned>(sizeof kStructuralNote - 1)) +
            kStructuralNote;
        head.insert(head.end(), note.begin(), note.end());
        if (head.size() % 2)
            head.push_back(' ');
        const uint64_t firstDirectory = head.size();
        for (int i = 0; i < (big ? 8 : 4); ++i)
            head[firstOffsetAt + i] = static_cast<uint8_t>(firstDirectory >> (8 * i));
        // The directories' sizes do not depend on their values: lay them out once with
        // zero offsets, then again with the real ones.
        std::vector<std::vector<Entry>> entries;
        std::vector<uint64_t> at;
        uint64_t position = firstDirectory;
        for (size_t k = 0; k < m_levels.size(); ++k) {
            entries.push_back(entriesOf(k, big));
            at.push_back(position);
            position += SerializeDirectory(entries.back(), position, big, 0).size();
        }
        // The data: the smallest overview's blocks first, the full image's last.
        uint64_t data = position;
        for (size_t k = m_levels.size(); k-- > 0;) {
            const Level& level = m_levels[k];
            Entry& offsets = *std::find_if(entries[k].begin(), entries[k].end(),
                                           [](const Entry& e) { return e.tag == 273 || e.tag == 324; });
            offsets.bytes.clear();
            uint64_t blockAt = data;
            for (uint32_t bytes : level.blockBytes) {
                PutLittle(offsets.bytes, blockAt + 4, big ? 8 : 4);
                blockAt += uint64_t{bytes} + 8;
            }
            data = blockAt;
        }
        for (size_t k = 0; k < m_levels.size(); ++k) {
            const uint64_t next = k + 1 < m_levels.size() ? at[k + 1] : 0;
            const std::vector<uint8_t> directory = SerializeDirectory(entries[k], at[k], big, next);
            head.insert(head.end(), directory.begin(), directory.end());
        }
        return head;
    }

    bool fail(Status* status, const Status& reason)
    {
        m_spent = true;
        m_out.reset();
        for (Level& level : m_levels)
            level.scratch.reset();
        // The reasons that concern the file name it; the caller names it otherwise.
        if (!reason.ok())
            Fail(status, reason);
        else if (status && status->ok())
            *status = Status::IoError(CFormat("cannot write \"%s\"", m_path.c_str()));
        return false;
    }

    std::string m_path;
    uint32_t m_width;
    uint32_t m_height;
    WriteOptions m_options;
    TiffFields m_fields;
    std::vector<Level> m_levels;  // the full image, then each overview
    std::vector<Encoder> m_encoders;  // one per encoding thread
    std::vector<std::vector<uint8_t>> m_encoded;  // the blocks of one row of blocks
    std::vector<uint8_t> m_frame;  // those blocks framed, as they go to the file
    std::vector<uint8_t> m_jpegTables;
    FileDescriptor m_out;
    bool m_spent = false;
};

}  // namespace

std::vector<OverviewSize> TiffOverviewSizes(uint32_t width, uint32_t height, const WriteOptions& options)
{
    std::vector<OverviewSize> sizes;
    if (!options.overviews || options.tileSize == 0)
        return sizes;
    while (std::max(width, height) > kOverviewStopSide) {
        width = (width + 1) / 2;
        height = (height + 1) / 2;
        sizes.push_back({width, height});
    }
    return sizes;
}

std::unique_ptr<RowSink> OpenTiffLayoutRowSink(const std::string& path, uint32_t width, uint32_t height,
                                               const WriteOptions& options, Status* status, const TiffFields& fields)
{
    if (width == 0 || height == 0) {
        Fail(status, StatusCode::kInvalidArgument, "the image holds no pixels");
        return nullptr;
    }
    auto sink = std::make_unique<TiffLayoutRowSink>(path, width, height, options, fields);
    if (!sink->open(status))
        return nullptr;
    return sink;
}
