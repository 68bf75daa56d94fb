// libjpeg's fatal errors and warnings turned into the core's terms, shared by the JPEG
// file codec and the decoder of JPEG-compressed TIFF blocks: error_exit saves the
// library's message and longjmps back to the caller's setjmp, so no error ever ends
// the process; warnings are never printed, but the one that says the data ran out is
// noted. Internal to the core.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

/// The error manager of one libjpeg object; `pub` is what the object points at.
struct JpegErrorManager {
    jpeg_error_mgr pub;  // first, so the library's pointer is also ours
    jmp_buf returnPoint;
    bool dataEnded;  // the data ran out: the file ended, or a scan stopped at a marker
    bool fileEnded;  // ... because the file ended (not at a marker inside it)
    // The decoder needed bits that were not there and made them up: what it decoded
    // from here on is not the file's. The file's end alone does not say so: the
    // decoder reads ahead, so a file that lacks only its end marker ends while its
    // last rows are still decoded from real data.
    bool dataShort;
    int shortScan;  // the scan the decoder was in then (1 for a single-scan file)
    JDIMENSION shortIMCURow;  // and the iMCU row (band of 8 or 16 rows) it was decoding
    char message[JMSG_LENGTH_MAX];
};

/// Sets `manager` up for a new object: longjmp to `returnPoint` on a fatal error,
/// warnings counted and noted, nothing printed. Clears the notes.
void InstallJpegErrorManager(JpegErrorManager& manager);
