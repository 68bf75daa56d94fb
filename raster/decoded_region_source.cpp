// The decode pass of a file read from the top down, the cache it fills (one raw file or
// memory block per step: rows of width * 3 bytes, top first, no padding) and region
// reads from it, the sweep of caches killed processes left, and the default cache folder.
#include "raster/decoded_region_source.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <span>
#include <system_error>
#include <vector>

#include "base/c_format.h"
#include "base/path.h"
#include "raster/band_copy.h"
#include "raster/pixel_ops.h"

namespace {

// Most rows in a band of the pass.
constexpr uint32_t kMaxBandRows = 256;

// Reads exactly `bytes` at `offset`; false with errno set otherwise.
bool ReadAllAt(int fd, uint8_t* data, size_t bytes, uint64_t offset)
{
    while (bytes > 0) {
        const ssize_t got = ::pread(fd, data, bytes, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;  // rows published as written are missing: the file was cut
            return false;
        }
        data += got;
        bytes -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// Writes every part, one after the other, from `offset`; false with errno set otherwise.
bool WriteAllAt(int fd, std::span<iovec> parts, uint64_t offset)
{
    size_t next = 0;
    while (next < parts.size()) {
        const int count = static_cast<int>(std::min<size_t>(parts.size() - next, IOV_MAX));
        const ssize_t written = ::pwritev(fd, &parts[next], count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        offset += static_cast<uint64_t>(written);
        // Whole parts written are passed; a part written in part is trimmed.
        size_t left = static_cast<size_t>(written);
        while (left > 0) {
            iovec& part = parts[next];
            if (left >= part.iov_len) {
                left -= part.iov_len;
                ++next;
            } else {
                part.iov_base = static_cast<uint8_t*>(part.iov_base) + left;
                part.iov_len -= left;
                left = 0;
            }
        }
    }
    return true;
}

}  // namespace

DecodedRegionSource::DecodedRegionSource(std::unique_ptr<BandSource> bands, std::string folder,
                                         DecodePassListener listener)
    : m_folder(std::move(folder)), m_listener(std::move(listener)), m_bands(std::move(bands))
{
    m_width = m_bands->width();
    m_height = m_bands->height();
}

DecodedRegionSource::~DecodedRegionSource() { cancel(); }

Status DecodedRegionSource::passStatus() const
{
    std::lock_guard lock(m_statusMutex);
    return m_passStatus;
}

void DecodedRegionSource::cancel()
{
    requestCancel();
    std::lock_guard lock(m_stopMutex);
    if (m_pass.joinable())
        m_pass.join();
    if (!m_folderRemoved) {
        // The open files stay readable until they are closed with the source.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        m_folderRemoved = true;
    }
}

bool DecodedRegionSource::createLevels(const DecodeCacheSettings& settings, Status* status)
{
    uint64_t diskBytes = 0;
    for (size_t i = 0; i < kLevelSteps.size(); ++i) {
        Level& level = m_levels[i];
        level.step = kLevelSteps[i];
        level.width = SampledExtent(m_width, level.step);
        level.height = SampledExtent(m_height, level.step);
        level.rowBytes = static_cast<size_t>(level.width) * 3;
        const uint64_t bytes = static_cast<uint64_t>(level.rowBytes) * level.height;
        if (level.step > 1 && bytes <= settings.memoryLevelBytes) {
            level.memory.reset(new (std::nothrow) uint8_t[bytes]);
            if (!level.memory) {
                Fail(status, StatusCode::kTooLarge,
                     CFormat("no memory for the reduced copy of %u x %u pixels", level.width, level.height));
                return false;
            }
            continue;
        }
        const std::string path = JoinPath(m_folder, CFormat("step%u.raw", level.step));
        level.file.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!level.file) {
            Fail(status, PosixError(CFormat("cannot create %s", path.c_str()), errno));
            return false;
        }
        diskBytes += bytes;
    }
    // The files grow as the rows come; a disk without room for them is refused now
    // rather than when most of the image has been decoded.
    struct statvfs room {};
    const uint64_t megabyte = 1u << 20;
    if (::statvfs(m_folder.c_str(), &room) == 0 && static_cast<uint64_t>(room.f_bavail) * room.f_frsize < diskBytes) {
        Fail(status, StatusCode::kTooLarge,
             CFormat("the decoded copy of the image (%llu MB) does not fit in %s (%llu MB free)",
                     static_cast<unsigned long long>(diskBytes / megabyte), m_folder.c_str(),
                     static_cast<unsigned long long>(static_cast<uint64_t>(room.f_bavail) * room.f_frsize / megabyte)));
        return false;
    }
    return true;
}

void DecodedRegionSource::runPass()
{
    const Status outcome = decodeAll();
    // The decoder's memory and its file go now rather than with the source.
    m_bands.reset();
    {
        std::lock_guard lock(m_statusMutex);
        m_passStatus = outcome;
    }
    m_state.store(outcome.ok()            ? PassState::Complete
                  : outcome.isCancelled() ? PassState::Cancelled
                                          : PassState::Failed,
                  std::memory_order_release);
    if (m_listener.ended)
        m_listener.ended(outcome);
}

// Hands the bands of the copy to the cache, from the top down.
class DecodedRegionSource::CacheSink : public RowSink {
public:
    CacheSink(DecodedRegionSource& source, std::unique_ptr<uint8_t[]> staging)
        : m_source(source), m_staging(std::move(staging))
    {}
    bool writeRows(const CRasterImage& band, uint32_t first, uint32_t rows, Status* status) override
    {
        if (!m_source.storeBand(m_top, band, first, rows, m_staging.get(), status))
            return false;
        m_top += rows;
        return true;
    }
    bool finish(Status*) override { return true; }

private:
    DecodedRegionSource& m_source;
    std::unique_ptr<uint8_t[]> m_staging;
    uint32_t m_top = 0;
};

Status DecodedRegionSource::decodeAll()
{
    // Bands of a few MB keep the writes large; at most kMaxBandRows rows, so readers see
    // progress often and a damaged file loses no more than one band above the damage.
    const uint32_t bandRows = std::min(BandRowsFor(m_width, 1), kMaxBandRows);
    // The rows of the sampled copies on disk, gathered for one write per band.
    size_t stagingBytes = 0;
    for (const Level& level : m_levels)
        if (level.step > 1 && level.file)
            stagingBytes = std::max(stagingBytes, (SampledExtent(bandRows, level.step) + 1) * level.rowBytes);
    std::unique_ptr<uint8_t[]> staging(stagingBytes ? new (std::nothrow) uint8_t[stagingBytes] : nullptr);
    if (stagingBytes && !staging)
        return Status::TooLarge("no memory for the rows of the reduced copies");
    CacheSink sink(*this, std::move(staging));
    // The next band is decoded while this one is stored: the pass costs about the decode.
    RowProgress progress;
    progress.cancel = CancelOn(m_cancelRequested);
    progress.rowsDone = [this](uint32_t rowsDone) {
        m_rowsDone.store(rowsDone, std::memory_order_release);
        if (m_listener.progress)
            m_listener.progress(rowsDone, m_height);
    };
    // Every outcome but a complete copy comes with its reason (kCancelled when stopped).
    Status outcome;
    CopyBands(*m_bands, BandCut{0, 0, m_width, m_height, 1}, bandRows, sink, progress, &outcome);
    return outcome;
}

bool DecodedRegionSource::storeBand(uint32_t top, const CRasterImage& band, uint32_t first, uint32_t rows,
                                    uint8_t* staging, Status* status)
{
    const auto writeFailed = [&](int error) {
        Fail(status, PosixError(CFormat("cannot write the decoded image into %s", m_folder.c_str()), error));
        return false;
    };
    // The full rows go straight from the band (bottom-up in memory, padded) into one
    // run of the file.
    const Level& full = m_levels[0];
    std::vector<iovec> parts(rows);
    for (uint32_t y = 0; y < rows; ++y)
        parts[y] = iovec{const_cast<uint8_t*>(band.pictureRow(first + y)), full.rowBytes};
    if (!WriteAllAt(full.file.get(), parts, static_cast<uint64_t>(top) * full.rowBytes))
        return writeFailed(errno);
    for (size_t i = 1; i < m_levels.size(); ++i) {
        Level& level = m_levels[i];
        // The level's rows r whose full row r * step lies in the band.
        const uint32_t firstRow = SampledExtent(top, level.step);
        const uint32_t endRow = SampledExtent(top + rows, level.step);
        if (firstRow == endRow)
            continue;
        uint8_t* target = level.memory ? level.memory.get() + firstRow * level.rowBytes : staging;
        for (uint32_t r = firstRow; r < endRow; ++r)
            CopyEveryNthPixel(band.pictureRow(first + r * level.step - top), target + (r - firstRow) * level.rowBytes,
                              level.width, level.step);
        if (level.file) {
            iovec all{target, (endRow - firstRow) * level.rowBytes};
            if (!WriteAllAt(level.file.get(), std::span<iovec>(&all, 1),
                            static_cast<uint64_t>(firstRow) * level.rowBytes))
                return writeFailed(errno);
        }
    }
    return true;
}

const DecodedRegionSource::Level& DecodedRegionSource::levelFor(const PixelRect& rect, uint32_t step) const
{
    for (size_t i = m_levels.size() - 1; i > 0; --i) {
        const uint32_t n = m_levels[i].step;
        if (step % n == 0 && rect.left % n == 0 && rect.top % n == 0)
            return m_levels[i];
    }
    return m_levels[0];
}

bool DecodedRegionSource::readLevelRow(const Level& level, uint32_t row, uint32_t left, uint32_t step, uint32_t count,
                                       uint8_t* target, std::unique_ptr<uint8_t[]>& span, Status* status) const
{
    const uint64_t offset = static_cast<uint64_t>(row) * level.rowBytes + static_cast<uint64_t>(left) * 3;
    if (level.memory) {
        CopyEveryNthPixel(level.memory.get() + offset, target, count, step);
        return true;
    }
    // The pixels from the first to the last one taken, in one read.
    const size_t spanBytes = ((static_cast<size_t>(count) - 1) * step + 1) * 3;
    if (step > 1 && !span) {
        span.reset(new (std::nothrow) uint8_t[spanBytes]);
        if (!span) {
            Fail(status, StatusCode::kTooLarge, "no memory to read the decoded image");
            return false;
        }
    }
    if (!ReadAllAt(level.file.get(), step == 1 ? target : span.get(), spanBytes, offset)) {
        Fail(status, PosixError(CFormat("cannot read the decoded image in %s", m_folder.c_str()), errno));
        return false;
    }
    if (step > 1)
        CopyEveryNthPixel(span.get(), target, count, step);
    return true;
}

bool DecodedRegionSource::readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                                     const CancelCheck& cancel)
{
    if (!CreateRegion(*this, rect, step, out, status))
        return false;
    // The state first: a pass seen ended has published all its rows.
    const PassState state = m_state.load(std::memory_order_acquire);
    const uint32_t rowsDone = m_rowsDone.load(std::memory_order_acquire);
    // Output row y is full row rect.top + y * step.
    const uint32_t readyRows = rowsDone <= rect.top ? 0
                                                    : std::min(out.height, SampledExtent(rowsDone - rect.top, step));
    const Level& level = levelFor(rect, step);
    const uint32_t levelStep = step / level.step;
    std::unique_ptr<uint8_t[]> span;
    Status reason;
    uint32_t y = 0;
    for (; y < readyRows; ++y) {
        if ((y & 63) == 0 && CancelAsked(cancel)) {
            reason = Status::Cancelled("stopped");
            break;
        }
        if (!readLevelRow(level, rect.top / level.step + y * levelStep, rect.left / level.step, levelStep, out.width,
                          out.pictureRow(y), span, &reason))
            break;
    }
    // An `out` kept from an earlier read holds its pixels: what is not read goes black.
    for (uint32_t blank = y; blank < out.height; ++blank)
        std::memset(out.pictureRow(blank), 0, static_cast<size_t>(out.width) * 3);
    if (reason.ok() && y < out.height) {
        if (state == PassState::Running)
            reason = Status::Error(StatusCode::kNotReady,
                                   CFormat("the image is still being decoded (%u of %u rows)", rowsDone, m_height));
        else
            reason = passStatus();
    }
    if (!reason.ok()) {
        Fail(status, reason);
        return false;
    }
    return true;
}

std::unique_ptr<DecodedRegionSource> OpenDecodedRegionSource(std::unique_ptr<BandSource> bands,
                                                             const std::string& cacheParentFolder,
                                                             DecodePassListener listener, Status* status,
                                                             const DecodeCacheSettings& settings)
{
    if (!bands || bands->width() == 0 || bands->height() == 0) {
        Fail(status, StatusCode::kInvalidArgument, "no image to decode");
        return nullptr;
    }
    if (cacheParentFolder.empty()) {
        Fail(status, StatusCode::kInvalidArgument, "no folder for the decoded copy of the image");
        return nullptr;
    }
    std::error_code error;
    std::filesystem::create_directories(cacheParentFolder, error);
    if (error) {
        Fail(status, StatusCode::kIoError,
             CFormat("cannot create the folder %s: %s", cacheParentFolder.c_str(), error.message().c_str()));
        return nullptr;
    }
    // A name is fresh within the process; one left by an earlier process of the same id
    // is passed over.
    std::string folder;
    for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
        std::string candidate = TemporaryPathIn(cacheParentFolder);
        if (::mkdir(candidate.c_str(), 0700) == 0)
            folder = std::move(candidate);
        else if (errno != EEXIST)
            break;
    }
    if (folder.empty()) {
        Fail(status, PosixError(CFormat("cannot create a folder in %s", cacheParentFolder.c_str()), errno));
        return nullptr;
    }
    // From here on the source removes the folder when it goes, whatever fails.
    std::unique_ptr<DecodedRegionSource> source(
        new DecodedRegionSource(std::move(bands), std::move(folder), std::move(listener)));
    if (!source->createLevels(settings, status))
        return nullptr;
    try {
        source->m_pass = std::thread(&DecodedRegionSource::runPass, source.get());
    } catch (const std::system_error& failure) {
        Fail(status, StatusCode::kIoError, CFormat("cannot start the decoding thread: %s", failure.what()));
        return nullptr;
    }
    return source;
}

size_t RemoveAbandonedDecodeCaches(const std::string& cacheParentFolder)
{
    return RemoveAbandonedTemporaryFolders(cacheParentFolder);
}

namespace {

bool IsOwnFolder(const std::string& folder)
{
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// Whether `folder` exists or could be made, as a folder of this user's own in a folder
// of this user's own: in a shared folder (/tmp) another user may have planted a link or
// a folder under the name.
bool MakeOwnFolder(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return !error && IsOwnFolder(folder) && IsOwnFolder(DirectoryOf(folder)) &&
           ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// An environment variable that names an absolute path; empty otherwise.
std::string AbsoluteSetting(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

std::string DefaultDecodeCacheFolder()
{
    std::vector<std::string> candidates;
    // A relative XDG_CACHE_HOME is to be ignored, as an unset one.
    if (const std::string xdg = AbsoluteSetting("XDG_CACHE_HOME"); !xdg.empty())
        candidates.push_back(JoinPath(xdg, "tilvane/decoded"));
    else if (const std::string home = AbsoluteSetting("HOME"); !home.empty())
        candidates.push_back(JoinPath(home, ".cache/tilvane/decoded"));
    std::string temporary = AbsoluteSetting("TMPDIR");
    if (temporary.empty())
        temporary = "/tmp";
    candidates.push_back(JoinPath(temporary, CFormat("tilvane-%u/decoded", static_cast<unsigned>(::geteuid()))));
    for (const std::string& folder : candidates)
        if (MakeOwnFolder(folder))
            return folder;
    return {};
}
