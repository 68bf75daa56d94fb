// Image type codes decided from file names. File types are decided by the name only;
// contents are not sniffed.
#pragma once

#include <string>
#include <string_view>

#include "base/path.h"
#include "base/text.h"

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
