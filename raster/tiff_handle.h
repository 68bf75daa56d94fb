// Glue between libtiff and the core: RAII ownership of TIFF handles and the routing
// of libtiff's messages. Every TIFF the core opens (pixels, directories, GeoTIFF
// keys) goes through TiffCall::open, which installs per-handle handlers: each message
// goes to the process-wide handler of SetTiffMessageHandler, and the first errors'
// texts become the reason in the caller's Status. No global libtiff handler prints.
// Internal to the core; callers use raster/tiff_file.h and geo/geotiff_keys.h.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"

struct TiffCloser {
    void operator()(TIFF* tif) const;
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

/// Largest single allocation libtiff may make for one of our handles; a header that
/// asks for more (a giant tile, a huge tag) is refused by libtiff instead of exhausting memory.
inline constexpr uint64_t kTiffMaxSingleAllocation = 1ull << 30;

/// At most this many messages of one operation reach the process-wide handler: a
/// damaged file can fail on every one of thousands of strips, and each message may
/// become a message box.
inline constexpr int kMaxTiffMessagesPerCall = 10;

/// At most this many libtiff error texts of one operation are joined into its status.
inline constexpr int kMaxTiffReasonsPerCall = 3;

/// The messages of one operation on one or more TIFF handles. Must outlive every
/// handle it opened (the handles keep a pointer to it). One thread at a time.
class TiffCall {
public:
    explicit TiffCall(Status* status) : m_status(status) {}
    TiffCall(const TiffCall&) = delete;
    TiffCall& operator=(const TiffCall&) = delete;

    /// TIFFOpenExt with this call's handlers; null on failure (the reason is in the status).
    /// The GeoTIFF tags are registered, so GeoTIFF files open without "unknown tag" warnings.
    TiffHandle open(const std::string& path, const char* mode);

    /// Number of libtiff errors reported so far.
    int errorCount() const { return m_errors; }
    /// Records a reason of our own (the first reason wins).
    void fail(StatusCode code, std::string message) { Fail(m_status, code, std::move(message)); }

private:
    static int onError(TIFF* tif, void* user, const char* module, const char* format, va_list args);
    static int onWarning(TIFF* tif, void* user, const char* module, const char* format, va_list args);
    void report(bool isError, const char* module, const char* format, va_list args);

    Status* m_status;
    bool m_diskFull = false;  // the status says a write found the disk full
    int m_errors = 0;
    int m_delivered = 0;
};
