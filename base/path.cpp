// Path splitting and joining: the one place that knows the platform's separator.
#include "base/path.h"

#include <filesystem>
#include <system_error>

// The first dot counts wherever it stands, even in a folder name: "a.b/c.tif" gives "a", and
// "./c.tif" gives an empty string.
std::string PathBeforeFirstDot(std::string_view path)
{
    const size_t dot = path.find('.');
    return std::string(dot == std::string_view::npos ? path : path.substr(0, dot));
}

std::string DirectoryOf(std::string_view path)
{
    const size_t slash = path.rfind(kPathSeparator);
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string FileNameOf(std::string_view path)
{
    const size_t slash = path.rfind(kPathSeparator);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FileStemOf(std::string_view path)
{
    const std::string name = FileNameOf(path);
    // With no dot, rfind gives npos and substr keeps the whole name; "a.b.tif" gives "a.b", ".tif"
    // an empty stem.
    return name.substr(0, name.rfind('.'));
}

std::string JoinPath(std::string_view directory, std::string_view name)
{
    if (directory.empty())
        return std::string(name);
    std::string joined(directory);
    // A directory that already ends in a separator gets no second one: "/" and "a" give "/a".
    if (joined.back() != kPathSeparator)
        joined += kPathSeparator;
    joined += name;
    return joined;
}

std::string ReplaceFinalExtension(std::string_view path, std::string_view newExtension)
{
    const size_t slash = path.rfind(kPathSeparator);
    const size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder, so "a.b/c" with ".tif" becomes
    // "a.b/c.tif", not "a.tif".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string(path) + std::string(newExtension);
    return std::string(path.substr(0, dot)) + std::string(newExtension);
}

std::string AbsolutePath(std::string_view path)
{
    // "." and ".." are resolved in the text so one folder is always recorded alike;
    // links are left as they are.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error)
        return std::string(path);
    std::string normal = absolute.lexically_normal().string();
    // lexically_normal keeps a trailing separator, so "/a/b/" and "/a/b" would differ without this
    // loop; the size test keeps the root "/" from becoming empty.
    while (normal.size() > 1 && normal.back() == kPathSeparator)
        normal.pop_back();
    return normal;
}
