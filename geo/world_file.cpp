// World files: naming rule, reading and writing. A world file holds six numbers,
// one per line: pixel size X, the two rotation terms, pixel size Y (negative: ground
// Y falls as rows grow), then the ground X and Y of the centre of the upper-left
// pixel. Pure file code, any thread.
#include "geo/world_file.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/c_format.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "geo/ground_text.h"

namespace {

// Only the leading number of a line matters, so a line is kept up to this many
// characters and the rest is skipped; a hostile file with one huge line costs no memory.
constexpr size_t kMaxKeptLineLength = 4096;

// The format whose world file names `imagePath`: the extension must be one of the
// extensions of the file actually read (MrSID's decoded JPEG), written all in lower or
// all in upper case, or in any case when `ignoreCase` is set. Null when there is none.
const ImageFormat* WorldFileFormat(std::string_view imagePath, ImageType type, bool ignoreCase)
{
    const ImageFormat* format = FindImageFormat(type);
    if (!format || !format->worldFileExtension)
        return nullptr;
    const std::string fileName = FileNameOf(imagePath);
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return nullptr;
    const std::string extension = fileName.substr(dot);
    for (const char* form : FindImageFormat(format->readAs)->extensions) {
        if (!form)
            continue;
        const std::string upper = ToUpperAscii(form);
        if (extension == form || extension == upper || (ignoreCase && ToUpperAscii(extension) == upper))
            return format;
    }
    return nullptr;
}

// `path` when it exists, else a file in its folder whose name differs from it only in
// letter case (images brought from a platform whose file names ignore case); empty
// when neither is there.
std::string ExistingNameIgnoringCase(const std::string& path)
{
    if (access(path.c_str(), F_OK) == 0)
        return path;
    const std::string directory = DirectoryOf(path);
    const std::string wanted = ToUpperAscii(FileNameOf(path));
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(directory.empty() ? "." : directory.c_str()), closedir);
    if (!folder)
        return std::string();
    while (const dirent* entry = readdir(folder.get()))
        if (ToUpperAscii(entry->d_name) == wanted)
            return directory.empty() ? std::string(entry->d_name) : JoinPath(directory, entry->d_name);
    return std::string();
}

}  // namespace

std::string WorldFileName(std::string_view imagePath, ImageType type)
{
    const ImageFormat* format = WorldFileFormat(imagePath, type, false);
    return format ? ReplaceFinalExtension(imagePath, format->worldFileExtension) : std::string();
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
    ApplyWorldFileValues(values, geo);
    return true;
}

bool LookUpWorldFile(std::string_view imagePath, ImageType type, GeoReference& geo, std::string* worldFilePath,
                     Status* status)
{
    const ImageFormat* format = WorldFileFormat(imagePath, type, true);
    if (!format) {
        if (worldFilePath)
            worldFilePath->clear();
        Fail(status, StatusCode::kNotFound,
             CFormat("no world file name for %.*s", static_cast<int>(imagePath.size()), imagePath.data()));
        return false;
    }
    // The specified name, then the long form, then ".wld", each in any letter case.
    const std::string specified = ReplaceFinalExtension(imagePath, format->worldFileExtension);
    if (worldFilePath)
        *worldFilePath = specified;
    const std::string candidates[3] = {
        specified,
        format->longWorldFileExtension ? ReplaceFinalExtension(imagePath, format->longWorldFileExtension)
                                       : std::string(),
        ReplaceFinalExtension(imagePath, ".wld"),
    };
    for (const std::string& candidate : candidates) {
        const std::string found = candidate.empty() ? std::string() : ExistingNameIgnoringCase(candidate);
        if (found.empty())
            continue;
        if (worldFilePath)
            *worldFilePath = found;
        return ReadWorldFile(found, geo, status);
    }
    Fail(status, StatusCode::kNotFound, CFormat("no world file %s", specified.c_str()));
    return false;
}

std::array<double, 6> WorldFileValues(const GeoReference& geo)
{
    return {geo.pixelSizeX, geo.rotationY, geo.rotationX, -std::fabs(geo.pixelSizeY), geo.originX, geo.originY};
}

void ApplyWorldFileValues(const std::array<double, 6>& values, GeoReference& geo)
{
    geo.pixelSizeX = values[0];
    geo.rotationY = values[1];
    geo.rotationX = values[2];
    geo.pixelSizeY = std::fabs(values[3]);
    geo.originX = values[4];
    geo.originY = values[5];
}

bool CheckWorldFileValues(const std::array<double, 6>& values, Status* status)
{
    static const char* const kNames[6] = {"the X pixel size", "the Y rotation", "the X rotation",
                                          "the Y pixel size", "the origin X",   "the origin Y"};
    for (size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i])) {
            Fail(status, StatusCode::kInvalidArgument, CFormat("%s is not a finite number", kNames[i]));
            return false;
        }
    // Line 1 x line 4 - line 3 x line 2: zero when the pixels have no area, so every
    // pixel would lie on one line and no ground position could be told from another.
    const double area = values[0] * values[3] - values[2] * values[1];
    if (area == 0.0 || !std::isfinite(area)) {
        Fail(status, StatusCode::kInvalidArgument,
             values[0] == 0.0 || values[3] == 0.0 ? "a pixel size of 0 places no image"
                                                  : "the pixel sizes and rotation give pixels without area");
        return false;
    }
    return true;
}

std::string WorldFileText(const std::array<double, 6>& values)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        text += FormatGroundValue(i == 3 ? -std::fabs(values[i]) : values[i]);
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

bool WriteWorldFile(const std::string& worldFilePath, const std::array<double, 6>& values, Status* status)
{
    Status check;
    if (!CheckWorldFileValues(values, &check)) {
        Fail(status, check.code(), worldFilePath + ": " + check.message());
        return false;
    }
    return WriteFileReplacing(worldFilePath, WorldFileText(values), status);
}

bool WriteWorldFile(const std::string& worldFilePath, double pixelSizeX, double pixelSizeY, double originX,
                    double originY, Status* status)
{
    return WriteWorldFile(worldFilePath, {pixelSizeX, 0.0, 0.0, pixelSizeY, originX, originY}, status);
}
