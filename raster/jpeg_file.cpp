// JPEG reading and writing through libjpeg-turbo's 6b interface. Each direction is an
// outer C++ function that owns the file and composes the status, around one small
// function that talks to the library under setjmp. libjpeg reports fatal errors
// through error_exit, which here saves the library's message and longjmps back to
// that function; warnings (corrupt data the library can work around, a premature end
// of the data) are ignored and nothing is printed. Pixels move without conversion:
// libjpeg-turbo's BGR colour space matches the image's byte order, so scanlines are
// decoded into, and encoded from, the image's memory rows directly.
#include "raster/jpeg_file.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>

#include "base/c_format.h"
#include "base/file.h"

namespace {

// A genuine progressive file has about ten scans; every scan of a progressive file
// passes over the whole coefficient buffer, so a small file repeating a scan
// thousands of times would keep the decoder busy for minutes.
constexpr int kMaxScans = 500;
constexpr size_t kStdioBufferBytes = 1 << 20;
constexpr JDIMENSION kRowsPerCall = 16;

struct JpegErrorManager {
    jpeg_error_mgr pub;  // first, so the library's pointer is also ours
    jmp_buf returnPoint;
    bool tooManyScans;
    char message[JMSG_LENGTH_MAX];
};

void ReturnToCaller(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->returnPoint, 1);
}

void DiscardMessage(j_common_ptr) {}

void StopEndlessScans(j_common_ptr cinfo)
{
    auto* decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompressor->input_scan_number > kMaxScans) {
        auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
        manager->tooManyScans = true;
        std::longjmp(manager->returnPoint, 1);
    }
}

void InstallErrorManager(JpegErrorManager& manager)
{
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = ReturnToCaller;
    manager.pub.output_message = DiscardMessage;
    manager.tooManyScans = false;
    manager.message[0] = '\0';
}

// Everything the library touches lives in these plain structs, owned by the outer
// function's frame rather than by the frame that calls setjmp: after a longjmp, locals
// of the setjmp frame that changed since the setjmp are indeterminate unless volatile,
// and the library changes these constantly.
struct ReadContext {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    jpeg_progress_mgr progress;
};

struct WriteContext {
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
};

// Source of the compressed data: an open file or a buffer in memory.
struct JpegSource {
    std::FILE* file = nullptr;
    const uint8_t* bytes = nullptr;
    size_t byteCount = 0;
};

// No object with a destructor may be alive in this frame while a library call can
// longjmp out of it (its destructor would be skipped), so only plain C data lives
// here; messages are built in temporaries that end before the next library call.
int DecodeJpeg(ReadContext& context, const JpegSource& source, CRasterImage& image, Status* reason)
{
    j_decompress_ptr cinfo = &context.cinfo;
    JSAMPROW rows[kRowsPerCall];
    // Changed after setjmp and read after a longjmp, so it must not sit in a register.
    volatile int result = 0;

    cinfo->err = &context.error.pub;
    InstallErrorManager(context.error);
    if (setjmp(context.error.returnPoint)) {
        if (!result) {
            if (context.error.tooManyScans)
                Fail(reason, StatusCode::kTooLarge, CFormat("JPEG has more than %d scans", kMaxScans));
            else
                Fail(reason, StatusCode::kCorrupt, CFormat("JPEG error: %s", context.error.message));
        }
        jpeg_destroy_decompress(cinfo);
        return result;
    }

    jpeg_create_decompress(cinfo);
    context.progress.progress_monitor = StopEndlessScans;
    cinfo->progress = &context.progress;
    if (source.file)
        jpeg_stdio_src(cinfo, source.file);
    else
        jpeg_mem_src(cinfo, source.bytes, source.byteCount);
    jpeg_read_header(cinfo, TRUE);

    // Greyscale and CMYK files are refused before the image is touched.
    if (cinfo->num_components != 3) {
        Fail(reason, StatusCode::kNotSupported, CFormat("greyscale/CMYK JPEG not supported (%d components)", cinfo->num_components));
        jpeg_destroy_decompress(cinfo);
        return 0;
    }
    if (!CheckImageSize(cinfo->image_width, cinfo->image_height, 24, reason)) {
        jpeg_destroy_decompress(cinfo);
        return 0;
    }
    // The library's own buffers (a whole-image coefficient buffer for progressive
    // files) obey the same budget as images; beyond it the decode fails.
    cinfo->mem->max_memory_to_use = static_cast<long>(ImageAllocationLimit());
    cinfo->out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(cinfo);

    const JDIMENSION width = cinfo->output_width;
    const JDIMENSION height = cinfo->output_height;
    if (!image.Create(width, height, 24, reason)) {
        jpeg_destroy_decompress(cinfo);
        return 0;
    }
    // Scanline n, top first, goes straight into memory row height - 1 - n.
    while (cinfo->output_scanline < height) {
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION count = height - first < kRowsPerCall ? height - first : kRowsPerCall;
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = image.memoryRow(height - 1 - (first + i));
        if (jpeg_read_scanlines(cinfo, rows, count) == 0) {
            Fail(reason, StatusCode::kCorrupt, "JPEG decoder returned no rows");
            jpeg_destroy_decompress(cinfo);
            return 0;
        }
    }
    // Every row is in place: an error while finishing no longer costs the image.
    result = 1;
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return result;
}

// Same rules as DecodeJpeg: plain C data only in this frame.
int EncodeJpeg(WriteContext& context, std::FILE* file, const CRasterImage& image, int quality, Status* reason)
{
    j_compress_ptr cinfo = &context.cinfo;
    JSAMPROW rows[kRowsPerCall];

    cinfo->err = &context.error.pub;
    InstallErrorManager(context.error);
    if (setjmp(context.error.returnPoint)) {
        Fail(reason, StatusCode::kCorrupt, CFormat("JPEG error: %s", context.error.message));
        jpeg_destroy_compress(cinfo);
        return 0;
    }

    jpeg_create_compress(cinfo);
    jpeg_stdio_dest(cinfo, file);
    cinfo->image_width = image.width;
    cinfo->image_height = image.height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);

    // Memory rows from the top of the picture down; the library only reads them.
    const JDIMENSION height = image.height;
    while (cinfo->next_scanline < height) {
        const JDIMENSION first = cinfo->next_scanline;
        const JDIMENSION count = height - first < kRowsPerCall ? height - first : kRowsPerCall;
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(image.memoryRow(height - 1 - (first + i)));
        jpeg_write_scanlines(cinfo, rows, count);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return 1;
}


}  // namespace

int ReadJpegFile(const std::string& path, CRasterImage& image, Status* status)
{
    // The stdio buffer must outlive the stream, so it is declared first.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kStdioBufferBytes]);
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        Fail(status, PosixError(CFormat("cannot open \"%s\"", path.c_str()), errno));
        return 0;
    }
    if (buffer)
        std::setvbuf(file.get(), buffer.get(), _IOFBF, kStdioBufferBytes);

    JpegSource source;
    source.file = file.get();
    ReadContext context;
    Status reason;
    const int result = DecodeJpeg(context, source, image, &reason);
    if (!result)
        Fail(status, Status::Error(reason.code(), CFormat("\"%s\": %s", path.c_str(), reason.message().c_str())));
    return result;
}

int DecodeJpegBuffer(size_t byteCount, const uint8_t* bytes, CRasterImage& image, Status* status)
{
    JpegSource source;
    source.bytes = bytes;
    source.byteCount = bytes ? byteCount : 0;
    ReadContext context;
    return DecodeJpeg(context, source, image, status);
}

int WriteJpegFile(const std::string& path, const CRasterImage& image, int quality, Status* status)
{
    if (!image.bits || image.width == 0 || image.height == 0) {
        Fail(status, StatusCode::kInvalidArgument, CFormat("no image to write to \"%s\"", path.c_str()));
        return 0;
    }
    if (image.bitsPerPixel != 24) {
        Fail(status, StatusCode::kNotSupported, CFormat("cannot write a %u-bit image as JPEG", image.bitsPerPixel));
        return 0;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kStdioBufferBytes]);
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        Fail(status, PosixError(CFormat("cannot create \"%s\"", path.c_str()), errno));
        return 0;
    }
    if (buffer)
        std::setvbuf(file.get(), buffer.get(), _IOFBF, kStdioBufferBytes);

    WriteContext context;
    Status reason;
    int result = EncodeJpeg(context, file.get(), image, quality, &reason);
    // A partly written file is closed and left where it is.
    if (std::fclose(file.release()) != 0 && result) {
        Fail(&reason, PosixError("cannot write", errno));
        result = 0;
    }
    if (!result)
        Fail(status, Status::Error(reason.code(), CFormat("\"%s\": %s", path.c_str(), reason.message().c_str())));
    return result;
}
