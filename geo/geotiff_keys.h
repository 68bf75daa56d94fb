// The GeoTIFF key reader: where the image lies (tie point and pixel scale, or the
// transformation matrix), and the UTM zone and datum parsed from the citation text
// (GTCitationGeoKey, else GeoAsciiParamsTag). Positions follow the world-file
// convention: the origin is the centre of the upper-left pixel.
#pragma once

#include <string>
#include <string_view>

#include "geo/control_points.h"
#include "raster/raster_image.h"
#include "raster/tiff_fields.h"
#include "base/status.h"

/// Parses a citation such as "WGS 84 / UTM zone 17N": fills utmZone, hasUtmZone,
/// datumFlag and isSouthern of `geo`; true when a UTM zone was found.
bool ParseUtmCitation(std::string_view citation, GeoReference& geo);
/// Reads the GeoTIFF tags of a TIFF file into `geo` (origin, pixel sizes, rotation,
/// zone and datum); true when they place the image: ModelTiepointTag with
/// ModelPixelScaleTag, or ModelTransformationTag, whatever the coordinate system.
/// The tie point's raster position is honoured, and a PixelIsArea tie point (the
/// corner of its pixel) is moved half a pixel to the pixel's centre. `geo.crs` takes
/// the coordinate system the GeoKeys name (EPSG code, or a user-defined system as a
/// PROJ string) whether or not the tags place the image. Three or more tie points
/// without a pixel scale or matrix (ground control points) place it by the affine
/// least-squares fit of their positions, each moved to its pixel's centre by the
/// same rule; `tiePointFit`, when given, then receives that fit.
bool ReadGeoTiffReference(const std::string& path, GeoReference& geo, Status* status = nullptr,
                          ControlPointFit* tiePointFit = nullptr);
/// The fit of the tie points that alone place the GeoTIFF at `path` (`enabledPoints`
/// of them, `rmsGround` their RMS); kNotFound when its tags place it otherwise or not
/// at all.
ControlPointFit ReadGeoTiffTiePointFit(const std::string& path);
/// The GeoTIFF step of a TIFF read: when the tags place the image, `image` takes their
/// geo-reference, its own size as rows and columns, and is marked geo-referenced. Runs
/// whatever became of the pixels; a file without tags is normal.
bool ApplyGeoTiffReference(const std::string& path, CRasterImage& image);
/// The same for an image known only by its size (read from the headers): fills `geo`
/// and returns true when the tags place the image; otherwise leaves `geo` as it was
/// but for the coordinate system the keys name.
bool ApplyGeoTiffReference(const std::string& path, uint32_t width, uint32_t height, GeoReference& geo);
/// The GeoTIFF tags that place an image written with `geo`: a PixelIsArea tie point
/// (the outer corner of the upper-left pixel) with the pixel scale, or the
/// transformation matrix when the image is rotated, and a key directory naming the
/// coordinate system when it has an EPSG code (else its name as the citation; the UTM
/// zone of a citation-only image as a citation this reader takes back). Empty when
/// `geo` places nothing.
TiffFields GeoTiffFields(const GeoReference& geo);
