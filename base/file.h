// Owned stdio files and the hidden temporary names under which files are written
// before they are renamed into place.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
/// A stdio file closed when it goes out of scope. Writers that must know whether the
/// close succeeded call std::fclose(file.release()) themselves.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

/// A fresh hidden name ".tv<pid>-<n>.tmp" in the folder of `path`, unique within the
/// process; short, so a name near the file system's limit still has room beside it.
std::string TemporaryPathBeside(std::string_view path);
