// Image type codes decided from file names.
#include "raster/image_file.h"

#include "base/text.h"

// Tries the listed endings first and falls back on the place of the dot, so "x.bak" is Other and
// "a.html" is None.
ImageType ClassifyImageFile(std::string_view path)
{
    // Also keeps the size() - 4 index below within the name.
    if (path.size() < 5)
        return ImageType::None;
    const std::string upper = ToUpperAscii(path);
    struct Ending {
        const char* text;
        ImageType type;
    };
    static const Ending kEndings[] = {
        {".BMP", ImageType::Bmp},  {".JPG", ImageType::Jpeg},  {".JPEG", ImageType::Jpeg},
        {".TIF", ImageType::Tiff}, {".TIFF", ImageType::Tiff}, {".GIF", ImageType::Gif},
        {".SID", ImageType::MrSid}, {".JP2", ImageType::Jpeg2000},
    };
    // No ending in the list ends another, so at most one can match.
    for (const Ending& ending : kEndings)
        if (EndsWith(upper, ending.text))
            return ending.type;
    if (upper[upper.size() - 4] == '.')
        return ImageType::Other;
    return ImageType::None;
}
