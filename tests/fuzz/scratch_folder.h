// A scratch folder for fuzz targets that must hand a file path to the code under test:
// made once per process under /tmp, and removed with everything in it when the fuzzer
// exits, so a fuzzing session leaves nothing behind.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_scratch {

inline std::string& Folder()
{
    static std::string folder;
    return folder;
}

inline void RemoveFolder()
{
    const std::string& folder = Folder();
    std::vector<std::string> names;
    if (DIR* directory = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(directory);
    }
    for (const std::string& name : names)
        std::remove((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}

}  // namespace fuzz_scratch

/// The process's scratch folder, "/tmp/tilvane-fuzz-<tag>-XXXXXX"; empty when it could
/// not be made.
inline const std::string& FuzzScratchFolder(const char* tag)
{
    static const bool made = [tag] {
        std::string pattern = std::string("/tmp/tilvane-fuzz-") + tag + "-XXXXXX";
        if (const char* folder = ::mkdtemp(pattern.data())) {
            fuzz_scratch::Folder() = folder;
            std::atexit(fuzz_scratch::RemoveFolder);
        }
        return true;
    }();
    (void)made;
    return fuzz_scratch::Folder();
}
