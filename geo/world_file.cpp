// World files: naming rule, reading and writing. A world file holds six numbers,
// one per line: pixel size X, two zeros (translation, rotation), pixel size Y,
// then the ground X and Y of the upper-left pixel. Pure file code, any thread.
#include "geo/world_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/c_format.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"

namespace {

// Only the leading number of a line matters, so a line is kept up to this many
// characters and the rest is skipped; a hostile file with one huge line costs no memory.
constexpr size_t kMaxKeptLineLength = 4096;

}  // namespace

std::string WorldFileName(std::string_view imagePath, ImageType type)
{
    const ImageFormat* format = FindImageFormat(type);
    if (!format || !format->worldFileExtension)
        return std::string();
    const std::string fileName = FileNameOf(imagePath);
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    const std::string_view extension = std::string_view(fileName).substr(dot);
    // The image named is the file actually read (MrSID's decoded JPEG, JPEG 2000's
    // decoded BMP), and its extension must be one of that format's extensions written
    // all in lower or all in upper case: "photo.Tif" has no world file.
    for (const char* form : FindImageFormat(format->readAs)->extensions)
        if (form && (extension == form || extension == ToUpperAscii(form)))
            return ReplaceFinalExtension(imagePath, format->worldFileExtension);
    return std::string();
}

bool ReadWorldFileValues(const std::string& worldFilePath, std::array<double, 6>& values, Status* status)
{
    FilePtr file(std::fopen(worldFilePath.c_str(), "rb"));
    if (!file) {
        Fail(status, PosixError(CFormat("cannot open world file %s", worldFilePath.c_str()), errno));
        return false;
    }
    // Lines end with LF or CR LF; a trailing CR is harmless to the leading-number rule.
    std::array<double, 6> read{};
    int lines = 0;
    std::string line;
    bool inLine = false;
    int c;
    while (lines < 6 && (c = std::getc(file.get())) != EOF) {
        if (c == '\n') {
            read[lines++] = ParseLeadingNumber(line);
            line.clear();
            inLine = false;
            continue;
        }
        inLine = true;
        if (line.size() < kMaxKeptLineLength)
            line += static_cast<char>(c);
    }
    if (std::ferror(file.get())) {
        Fail(status, StatusCode::kIoError, CFormat("cannot read world file %s", worldFilePath.c_str()));
        return false;
    }
    if (lines < 6 && inLine)
        read[lines++] = ParseLeadingNumber(line);
    // A truncated world file would place the image at 0, 0 with no warning; refuse it.
    if (lines < 6) {
        Fail(status, StatusCode::kCorrupt, CFormat("world file has only %d lines", lines));
        return false;
    }
    values = read;
    return true;
}

bool ReadWorldFile(const std::string& worldFilePath, GeoReference& geo, Status* status)
{
    std::array<double, 6> values{};
    if (!ReadWorldFileValues(worldFilePath, values, status))
        return false;
    geo.pixelSizeX = values[0];
    geo.pixelSizeY = std::fabs(values[3]);
    geo.originX = values[4];
    geo.originY = values[5];
    return true;
}

bool LookUpWorldFile(std::string_view imagePath, ImageType type, GeoReference& geo, std::string* worldFilePath,
                     Status* status)
{
    const std::string name = WorldFileName(imagePath, type);
    if (worldFilePath)
        *worldFilePath = name;
    if (name.empty()) {
        Fail(status, StatusCode::kNotFound, CFormat("no world file name for %.*s", static_cast<int>(imagePath.size()), imagePath.data()));
        return false;
    }
    return ReadWorldFile(name, geo, status);
}

std::string FormatWorldFileValue(double value)
{
    // The fewest decimals from two to ten that read back as the same number, so a
    // value two decimals held exactly is written as it always was ("0.50",
    // "500000.00") and a finer one keeps its digits ("0.075", "0.3048006096"). A value
    // that needs more is rounded to ten decimals, zeros beyond the second dropped.
    for (int decimals = 2; decimals < 10; ++decimals) {
        std::string text = CFormat("%.*f", decimals, value);
        if (ParseLeadingNumber(text) == value)
            return text;
    }
    std::string text = CFormat("%.10f", value);
    const size_t point = text.find('.');
    if (point == std::string::npos)
        return text;  // inf, nan
    size_t end = text.size();
    while (end > point + 3 && text[end - 1] == '0')
        --end;
    text.resize(end);
    return text;
}

std::string WorldFileText(double pixelSizeX, double pixelSizeY, double originX, double originY)
{
    const double lines[6] = {pixelSizeX, 0.0, 0.0, std::fabs(pixelSizeY), originX, originY};
    std::string text;
    for (double value : lines) {
        text += FormatWorldFileValue(value);
        text += "\r\n";
    }
    return text;
}

void ScaleWorldFileValues(std::array<double, 6>& values, double factor)
{
    values[3] = std::fabs(values[3]);
    for (double& value : values)
        value *= factor;
}

bool WriteWorldFile(const std::string& worldFilePath, double pixelSizeX, double pixelSizeY, double originX,
                    double originY, Status* status)
{
    return WriteFileReplacing(worldFilePath, WorldFileText(pixelSizeX, pixelSizeY, originX, originY), status);
}
