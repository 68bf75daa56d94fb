// MrSID and JPEG 2000 images are decoded to an ordinary image file beside the source:
// MrSID by the external decoder program found beside our executable (it writes a JPEG
// and its world file), JPEG 2000 in-process with OpenJPEG into a BMP. The caller loads
// the intermediate file afterwards; success is judged by whether that file loads.
#pragma once

#include <string>

#include "base/cancel.h"
#include "base/status.h"

/// Name of the MrSID decoder program, looked up in the application's own folder.
inline constexpr const char* kMrSidDecoderName = "mrsidgeodecode";

/// Folder of the running executable (from /proc/self/exe).
std::string ApplicationDirectory();
/// Overrides the folder searched for decoder programs (tests).
void SetApplicationDirectory(const std::string& directory);

/// Runs the MrSID decoder on `path` ("-i SRC -o OUT -wf", started without a shell);
/// on return `path` holds the intermediate JPEG's path. Waits for the program when
/// `wait` is set, asking `cancel` while it runs; returns its exit code, or 0 when it
/// was not started, not waited for, or stopped.
int RunMrSidDecoder(std::string& path, bool wait, const CancelCheck& cancel = {}, Status* status = nullptr,
                    bool* cancelled = nullptr);
/// Decodes a JPEG 2000 file to the BMP beside it (site.jp2 -> site.bmp); `path` then
/// holds the BMP's path. Returns 0 on success, non-zero on failure.
int RunJpeg2000Converter(std::string& path, bool wait, const CancelCheck& cancel = {}, Status* status = nullptr);
