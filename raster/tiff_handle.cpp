// libtiff message routing and handle ownership.
#include "raster/tiff_handle.h"

#include <fcntl.h>

#include <cerrno>

#include "base/c_format.h"

#include <xtiffio.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "raster/tiff_file.h"

namespace {

std::mutex& HandlerMutex()
{
    static std::mutex mutex;
    return mutex;
}

TiffMessageHandler& Handler()
{
    static TiffMessageHandler handler;
    return handler;
}

void Deliver(const TiffMessage& message)
{
    TiffMessageHandler handler;
    {
        std::lock_guard<std::mutex> lock(HandlerMutex());
        handler = Handler();
    }
    // Called outside the lock: the handler may take its time or set a new handler.
    if (handler)
        handler(message);
}

// Once per process: silence libtiff's global handlers (they print to stderr; every
// handle of ours has its own) and register the GeoTIFF tags with libtiff.
void InitialiseLibtiff()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        XTIFFInitialize();
    });
}

struct OpenOptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

void SetTiffMessageHandler(TiffMessageHandler handler)
{
    std::lock_guard<std::mutex> lock(HandlerMutex());
    Handler() = std::move(handler);
}

void TiffCloser::operator()(TIFF* tif) const
{
    if (tif)
        TIFFClose(tif);
}

TiffHandle TiffCall::open(const std::string& path, const char* mode)
{
    InitialiseLibtiff();
    std::unique_ptr<TIFFOpenOptions, OpenOptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options) {
        fail(StatusCode::kTooLarge, "out of memory opening " + path);
        return TiffHandle();
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kTiffMaxSingleAllocation));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &TiffCall::onError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &TiffCall::onWarning, this);
    TiffHandle tif(TIFFOpenExt(path.c_str(), mode, options.get()));
    if (!tif) {
        const int openError = errno;
        // libtiff has worded the failure already; a missing file keeps its words but is
        // told apart from a damaged one by its code.
        if (m_status && !m_status->ok() && (openError == ENOENT || openError == ENOTDIR))
            *m_status = Status::NotFound(m_status->message());
        fail(StatusCode::kIoError, "cannot open TIFF file " + path);
    }
    return tif;
}

int TiffCall::onError(TIFF* tif, void* user, const char* module, const char* format, va_list args)
{
    // A write that failed has just set errno; nothing may run before it is read.
    const int error = errno;
    auto* call = static_cast<TiffCall*>(user);
    call->report(true, module, format, args);
    // libtiff says "IO error writing tag data" or "Write error at scanline" whatever
    // stopped the write; a full disk is named as such, with the file, whatever was said
    // before.
    if (tif && (error == ENOSPC || error == EDQUOT) && TIFFGetMode(tif) != O_RDONLY && !call->m_diskFull &&
        call->m_status) {
        call->m_diskFull = true;
        *call->m_status = PosixError(std::string("cannot write ") + TIFFFileName(tif), error);
    }
    return 1;  // handled: libtiff calls no global handler after this
}

int TiffCall::onWarning(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    static_cast<TiffCall*>(user)->report(false, module, format, args);
    return 1;
}

void TiffCall::report(bool isError, const char* module, const char* format, va_list args)
{
    TiffMessage message;
    message.isError = isError;
    message.module = module ? module : "TIFFLIB";
    message.text = CFormatV(format, args);
    if (isError) {
        ++m_errors;
        // The first few reasons explain a damaged file; later ones only repeat them
        // for every strip that follows.
        if (m_errors == 1 || !m_status || m_status->ok())
            fail(StatusCode::kCorrupt, message.text);
        else if (m_errors <= kMaxTiffReasonsPerCall && m_status->code() == StatusCode::kCorrupt &&
                 m_status->message().find(message.text) == std::string::npos)
            *m_status = Status::Corrupt(m_status->message() + "; " + message.text);
    }
    if (m_delivered < kMaxTiffMessagesPerCall) {
        ++m_delivered;
        Deliver(message);
    }
}
