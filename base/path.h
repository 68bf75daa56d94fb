// Path splitting and joining, the one place that knows the platform's separator.
// Pure text operations except AbsolutePath, which reads the current directory.
#pragma once

#include <string>
#include <string_view>

/// The directory separator of the platform.
inline constexpr char kPathSeparator = '/';

/// The path up to, not including, its first "." (the whole path when it has none).
std::string PathBeforeFirstDot(std::string_view path);
/// The path up to, not including, its last separator; empty when it has none.
std::string DirectoryOf(std::string_view path);
/// The part of the path after its last separator.
std::string FileNameOf(std::string_view path);
/// The file name up to, not including, its last "." (the whole file name when it has none).
std::string FileStemOf(std::string_view path);
/// directory + separator + name; just name when directory is empty.
std::string JoinPath(std::string_view directory, std::string_view name);
/// The path with the extension after the last "." of its file name replaced by
/// `newExtension` (which includes its dot); the path plus newExtension when there is none.
std::string ReplaceFinalExtension(std::string_view path, std::string_view newExtension);
/// Absolute form of a path relative to the current directory, with "." and ".." taken
/// out of the text (no symbolic links resolved).
std::string AbsolutePath(std::string_view path);
