// The MrSID decoder: an external program found beside our executable that decodes a
// ".sid" image to the JPEG beside it and writes that JPEG's world file. The caller
// loads the JPEG afterwards; success is judged by whether that file loads.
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
/// `wait` is set, asking `cancel` while it runs. Returns its exit code, or 0 when it
/// was not started, not waited for, or stopped; the reason for a missing JPEG goes to
/// `status` (kCancelled when `cancel` stopped the program).
int RunMrSidDecoder(std::string& path, bool wait, const CancelCheck& cancel = {}, Status* status = nullptr);
