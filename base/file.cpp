// Temporary names for files written, then renamed into place.
#include "base/file.h"

#include <unistd.h>

#include <atomic>

#include "base/c_format.h"
#include "base/path.h"

std::string TemporaryPathBeside(std::string_view path)
{
    static std::atomic<unsigned> counter{0};
    return JoinPath(DirectoryOf(path), CFormat(".tv%d-%u.tmp", static_cast<int>(::getpid()), counter.fetch_add(1)));
}
