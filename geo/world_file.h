// World files: the six-line text file beside an image that places it on the ground.
// Naming rule, reading for the document and the batch, the editor's import, writing.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/status.h"
#include "raster/image_format.h"
#include "raster/raster_image.h"

/// World-file path for an image path and type code, by the format table: ".jgw" (JPEG,
/// MrSID, from the decoded ".jpg"), ".bpw" (BMP), ".tfw" (TIFF), ".j2w" (JPEG 2000).
/// Empty when the type has no world file or the final extension is not one of the read
/// format's extensions in all lower or all upper case. Writers use this name.
std::string WorldFileName(std::string_view imagePath, ImageType type);

/// Reads the six values of a world file as they stand (line 4 with its sign).
bool ReadWorldFileValues(const std::string& worldFilePath, std::array<double, 6>& values, Status* status = nullptr);
/// Reads a world file into `geo`: pixel sizes (line 4 by its magnitude), rotation
/// (lines 2 and 3) and origin; the other fields are left as they were.
bool ReadWorldFile(const std::string& worldFilePath, GeoReference& geo, Status* status = nullptr);
/// Finds the image's world file and reads it into `geo`. Tried in turn, each also in
/// another letter case: the name WorldFileName forms (the image's extension matched
/// ignoring case), the format's long form (".tifw", ".jpgw", ".bmpw"), then ".wld".
/// `worldFilePath`, when given, receives the file read, or the formed name when none
/// was found (empty when none can be formed). True when found and read.
bool LookUpWorldFile(std::string_view imagePath, ImageType type, GeoReference& geo,
                     std::string* worldFilePath = nullptr, Status* status = nullptr);
/// The six values of a world file for `geo`, in file order: pixelSizeX, rotationY,
/// rotationX, -pixelSizeY (negative, as every other program expects), originX, originY.
std::array<double, 6> WorldFileValues(const GeoReference& geo);
/// Puts six world-file values into `geo`: line 4 by its magnitude, so files written with
/// a positive line 4 still read; the other fields are left as they were.
void ApplyWorldFileValues(const std::array<double, 6>& values, GeoReference& geo);
/// Whether six world-file values place an image: every value finite and the pixel
/// sizes and rotation spanning an area. False otherwise, kInvalidArgument naming the
/// fault in `status`.
bool CheckWorldFileValues(const std::array<double, 6>& values, Status* status = nullptr);
/// The six lines of a world file, each ending in CR LF, line 4 written negative; each
/// value with the decimals it needs (FormatGroundValue: "0.50", "0.075", "0.3048006096").
std::string WorldFileText(const std::array<double, 6>& values);
/// Multiplies the six values of a world file (in file order) by `factor`, line 4 by
/// its magnitude: the scale-factor rule of the World File Editor.
void ScaleWorldFileValues(std::array<double, 6>& values, double factor);
/// Writes WorldFileText to `worldFilePath`, replacing an existing file in one step.
/// Values that CheckWorldFileValues refuses are not written.
[[nodiscard]] bool WriteWorldFile(const std::string& worldFilePath, const std::array<double, 6>& values,
                                  Status* status = nullptr);
/// The same for an unrotated geo-reference given by its four values.
[[nodiscard]] bool WriteWorldFile(const std::string& worldFilePath, double pixelSizeX, double pixelSizeY,
                                  double originX, double originY, Status* status = nullptr);
