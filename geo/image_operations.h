// The image jobs that end in new files: converting an image (load, crop or reduce,
// write it with its world file) and writing the world file that geo-references an
// image. The command line and the window's dialogs call these and only word the result.
//
// Every result carries a Status whose message names the file it concerns, so a front
// end can print or show it as it stands. Any thread; nothing is shared.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/status.h"
#include "geo/image_loader.h"
#include "geo/reference_points.h"
#include "raster/band_source.h"
#include "raster/image_format.h"
#include "raster/pixel_ops.h"
#include "raster/raster_image.h"
#include "raster/write_options.h"

/// A rectangle of image pixels: upper-left pixel (left, top) and its size.
struct CropRectangle {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

/// What to write and where: the whole image, every n-th pixel of it, or a cut-out.
struct ImageOutput {
    std::string path;  // its name chooses the format: JPEG, BMP or TIFF
    int reduceDivisor = 1;  // keep every n-th pixel, 1 to 6; 1 keeps them all
    ReduceMethod reduceMethod = ReduceMethod::Nearest;  // or the mean of each n x n block
    std::optional<CropRectangle> crop;  // cut out this rectangle; excludes a reduction
    bool writeWorldFile = false;  // also write the world file of `path`
    WriteOptions writeOptions;  // JPEG quality, TIFF compression, tiles and overviews
};

struct ConvertImageRequest {
    std::string inputPath;
    ImageOutput output;
    CancelCheck cancel;  // asked while an external decoder runs and before each band
    /// True reads and writes a band at a time where a band reader takes the file (see
    /// LoadImageOptions::bands); false reads the whole image first. The files written
    /// are the same.
    bool bands = true;
    /// Source rows per band; 0 chooses them from the image's width.
    uint32_t bandRows = 0;
};

struct ConvertImageResult {
    Status status;  // ok when everything asked for was written
    ImageType inputType = ImageType::None;
    uint32_t sourceWidth = 0;
    uint32_t sourceHeight = 0;
    std::string imagePath;  // the image written; empty when none was
    uint32_t width = 0;  // its size
    uint32_t height = 0;
    std::string worldFilePath;  // the world file written; empty when none was
    std::string prjFilePath;  // the ".prj" beside it; empty when none was written
    GeoReference geo;  // the written image's geo-reference: what its world file holds
};

/// Loads `inputPath` as Open Image File does, cuts it as asked, moves its geo-reference
/// with the cut, writes the image (a TIFF of a geo-referenced source with its GeoTIFF
/// tags) and, when asked, its world file and ".prj". A source decoded
/// only in part is refused: its black remainder must not pass for the file's pixels.
/// With bands, only a few bands of the image are held, and the image-size limit
/// applies to a band; a band that cannot be read refuses the source as the whole read
/// does, after the cut was checked. Stops at the first step that fails. The image is written under a temporary name and
/// renamed into place, so a failed or stopped write leaves no partial file; the world file follows only a written
/// image. A world file is refused when the output name has no world-file form or the source has no geo-reference. An
/// output name of a type that is not written (WriteRefusalMessage) is refused before anything is loaded.
ConvertImageResult ConvertImage(const ConvertImageRequest& request);

/// The same for an image read a band at a time (the window's current image, edited or
/// not): cut, write, world file. `geo` places the image when `hasGeoReference`.
/// `progress` hears of the output rows written after each band and may stop the write
/// before any band (kCancelled, nothing left on disk); it runs on the calling thread,
/// which may be a worker. Messages name `output.path`. Only a few bands are held, except
/// for a BMP written in place (a pipe or a device), which takes its rows bottom first:
/// the source is then read whole, within the image-size limit. `sourcePath` names the
/// file the source reads in messages about reading it; empty for an image in memory,
/// and those messages then name the output.
ConvertImageResult WriteConvertedBands(BandSource& source, const GeoReference& geo, bool hasGeoReference,
                                       const ImageOutput& output, const RowProgress& progress = {},
                                       const std::string& sourcePath = {});

/// Where the image `output` makes from one placed by `source` lies, as its world file
/// holds it: the source's moved to the corner of a crop, or with n times its pixel
/// sizes for a reduction by n.
GeoReference OutputGeoReference(const GeoReference& source, const ImageOutput& output);

/// LoadImageFile's outcome for `path`, for a job that writes or tiles the image: true
/// when every pixel was decoded, else false with the reason naming the file in `status`.
bool CheckLoaded(const std::string& path, const LoadedImage& loaded, Status* status);

struct WorldFileWrite {
    Status status;
    std::string worldFilePath;  // the name formed; empty when the image has no world-file form
    std::string prjFilePath;  // the ".prj" beside it, when the coordinate system is known
};

/// Writes the world file of the image at `imagePath`, named by the world-file rule for
/// `type`, with the pixel sizes, rotation and origin of `geo`, and, when `geo.crs` is
/// known, the ".prj" beside it (an existing one of the same system is kept).
/// kNotSupported when no name can be formed, kInvalidArgument when the values place no
/// image (a pixel size of 0, a value that is not a number); the writer's failure
/// otherwise.
WorldFileWrite WriteImageGeoReference(const std::string& imagePath, ImageType type, const GeoReference& geo);
/// The same with the type taken from the image's name: for a file just written.
WorldFileWrite WriteImageGeoReference(const std::string& imagePath, const GeoReference& geo);

/// Geo-referencing an image by its world file alone: from two reference points (the
/// two-point solution) or from given values, every value then multiplied by `scale`
/// (the World File Editor's scale-factor rule).
struct GeoReferenceRequest {
    std::string imagePath;  // the world file is named from it by the world-file rule
    std::optional<std::array<ReferencePoint, 2>> points;
    double originX = 0.0;  // used when there are no points
    double originY = 0.0;
    double pixelSizeX = 0.0;
    double pixelSizeY = 0.0;
    double rotationY = 0.0;  // world-file lines 2 and 3, from a fit that turns the image
    double rotationX = 0.0;
    double scale = 1.0;
    /// The coordinate system of the ground values ("EPSG:2263"); when empty, the ".prj"
    /// beside the world file names it, else a TIFF image's own GeoKeys, if any. Its
    /// ".prj", in the unit `scale` takes the values to, is written beside the world file.
    std::string crs;
};

struct GeoReferenceResult {
    Status status;
    std::string worldFilePath;  // the file written; empty when none was
    std::string text;  // the six lines written, each ending in CR LF
    std::string prjFilePath;  // the ".prj" written or kept beside it; empty when none
    GeoReference geo;  // the values written, with their coordinate system
    /// The values to write (given, or solved from the points, then scaled) place no
    /// image: a pixel size of 0, a value that is not a finite number; or the
    /// coordinate system given is unknown.
    bool valuesRefused = false;
};

/// Multiplies the six world-file `values` by `factor` (the World File Editor's scale-factor
/// rule) and changes the linear unit of their coordinate system `crs` with them
/// (ChangeCrsLinearUnit), so every position keeps its place on the ground. When the
/// system cannot follow the factor (no unit of it), nothing changes: false, with the
/// reason in `status` (kInvalidArgument). Without a known system (`crs` empty) any
/// factor scales.
bool ScaleGeoReference(std::array<double, 6>& values, std::string& crs, double factor, Status* status = nullptr);

/// Solves (or takes) the geo-reference, scales it and writes the image's world file,
/// with the ".prj" of its coordinate system when that is known. kInvalidArgument when
/// the points give no solution, the values (after scaling) place no image, PROJ
/// does not know the coordinate system, or the system cannot follow the scale; kNotSupported when the image name has no
/// world-file form, the writer's failure otherwise.
GeoReferenceResult GeoReferenceImage(const GeoReferenceRequest& request);
