// Image type codes decided from file names, and the path splitting and joining that
// every layer uses. File types are decided by the name only; contents are not sniffed.
#pragma once

#include <string>
#include <string_view>

enum class ImageType : int {
    Jpeg = 0,
    Bmp = 1,
    Tiff = 2,
    Gif = 3,
    MrSid = 4,
    Jpeg2000 = 5,
    Other = 6,  // any other name whose fourth character from the end is "."
    None = 7,   // everything else, and every name shorter than 5 characters
};

/// Type code of a file name, compared on an upper-case copy of the name.
ImageType ClassifyImageFile(std::string_view path);

/// The path up to, not including, its first "." (the whole path when it has none).
std::string PathBeforeFirstDot(std::string_view path);

/// The directory separator of the platform.
inline constexpr char kPathSeparator = '/';

/// The path up to, not including, its last separator; empty when it has none.
std::string DirectoryOf(std::string_view path);
/// The part of the path after its last separator.
std::string FileNameOf(std::string_view path);
/// directory + separator + name; just name when directory is empty.
std::string JoinPath(std::string_view directory, std::string_view name);
/// True when `text` ends with `suffix`, compared exactly.
bool EndsWith(std::string_view text, std::string_view suffix);
/// True when `text` ends with `suffix`, ASCII letter case ignored.
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
/// The path with the extension after the last "." of its file name replaced by
/// `newExtension` (which includes its dot); the path plus newExtension when there is none.
std::string ReplaceFinalExtension(std::string_view path, std::string_view newExtension);
/// Absolute form of a path relative to the current directory, with "." and ".." taken
/// out of the text (no symbolic links resolved).
std::string AbsolutePath(std::string_view path);
