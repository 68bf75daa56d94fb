// JPEG 2000 files (JP2 and bare codestreams), decoded in-process with OpenJPEG into the
// BMP beside the source, which is then loaded in the source's place.
#pragma once

#include <string>

#include "base/cancel.h"
#include "base/status.h"

/// Decodes a JPEG 2000 file to the BMP beside it (site.jp2 -> site.bmp); `path` then
/// holds the BMP's path. The BMP is written under a temporary name and renamed, so a
/// file with the final name is always whole. Returns 0 on success and 1 on failure,
/// as a converter program's exit code (the reason in `status`). Nothing runs outside
/// the process, so `wait` and `cancel` are not used.
int RunJpeg2000Converter(std::string& path, bool wait, const CancelCheck& cancel = {}, Status* status = nullptr);
