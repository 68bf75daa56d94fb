// The error manager of raster/jpeg_error.h.
#include "raster/jpeg_error.h"

#include <jerror.h>

namespace {

void ReturnToCaller(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->returnPoint, 1);
}

// Whether a warning says that the compressed data ran out before the image did: the
// file ended, or a scan's data stopped at a marker other than a restart marker (after
// which decoding resumes at the next restart interval).
bool SaysDataEnded(j_common_ptr cinfo)
{
    if (cinfo->err->msg_code == JWRN_JPEG_EOF)
        return true;
    if (cinfo->err->msg_code != JWRN_HIT_MARKER || !cinfo->is_decompressor)
        return false;
    const int marker = reinterpret_cast<j_decompress_ptr>(cinfo)->unread_marker;
    return marker < JPEG_RST0 || marker > JPEG_RST0 + 7;
}

// Warnings (level -1) are counted as the library does, and the end of the data is
// noted; trace messages are dropped. Nothing is printed.
void NoteMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    if (!manager->dataEnded && SaysDataEnded(cinfo)) {
        manager->dataEnded = true;
        manager->fileEnded = cinfo->err->msg_code == JWRN_JPEG_EOF;
    }
    // "Corrupt JPEG data: premature end of data segment": the entropy decoder met a
    // marker (the library inserts an end marker where the file ends) while it still
    // needed bits.
    if (!manager->dataShort && cinfo->err->msg_code == JWRN_HIT_MARKER && SaysDataEnded(cinfo)) {
        const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
        manager->dataShort = true;
        manager->shortScan = decompress->input_scan_number;
        manager->shortIMCURow = decompress->input_iMCU_row;
    }
    ++cinfo->err->num_warnings;
}

}  // namespace

void InstallJpegErrorManager(JpegErrorManager& manager)
{
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = ReturnToCaller;
    manager.pub.emit_message = NoteMessage;
    manager.dataEnded = false;
    manager.fileEnded = false;
    manager.dataShort = false;
    manager.shortScan = 0;
    manager.shortIMCURow = 0;
    manager.message[0] = '\0';
}
