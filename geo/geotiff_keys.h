// The GeoTIFF key reader: tie point, pixel scale, and the UTM zone and datum parsed
// from the citation text (GTCitationGeoKey, else GeoAsciiParamsTag).
#pragma once

#include <string>
#include <string_view>

#include "raster/raster_image.h"
#include "base/status.h"

/// Parses a citation such as "WGS 84 / UTM zone 17N": fills utmZone, hasUtmZone,
/// datumFlag and isSouthern of `geo`; true when a UTM zone was found.
bool ParseUtmCitation(std::string_view citation, GeoReference& geo);
/// Reads the GeoTIFF keys of a TIFF file into `geo` (origin, pixel sizes, zone, datum);
/// true when the citation yields a UTM zone.
bool ReadGeoTiffReference(const std::string& path, GeoReference& geo, Status* status = nullptr);
/// The GeoTIFF step of a TIFF read: when the keys name a UTM zone, `image` takes their
/// origin, pixel sizes, zone and datum, its own size as rows and columns, and is marked
/// geo-referenced. Runs whatever became of the pixels; a file without keys is normal.
bool ApplyGeoTiffReference(const std::string& path, CRasterImage& image);
/// The same for an image known only by its size (read from the headers): fills `geo`
/// and returns true when the keys name a UTM zone; otherwise leaves `geo` as it was.
bool ApplyGeoTiffReference(const std::string& path, uint32_t width, uint32_t height, GeoReference& geo);
