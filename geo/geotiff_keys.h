// The GeoTIFF key reader: tie point, pixel scale, and the UTM zone and datum parsed
// from the citation text (GTCitationGeoKey, else GeoAsciiParamsTag).
#pragma once

#include <string>
#include <string_view>

#include "raster/raster_image.h"
#include "raster/status.h"

/// Parses a citation such as "WGS 84 / UTM zone 17N": fills utmZone, hasUtmZone,
/// datumFlag and isSouthern of `geo`; true when a UTM zone was found.
bool ParseUtmCitation(std::string_view citation, GeoReference& geo);
/// Reads the GeoTIFF keys of a TIFF file into `geo` (origin, pixel sizes, zone, datum);
/// true when the citation yields a UTM zone.
bool ReadGeoTiffReference(const std::string& path, GeoReference& geo, Status* status = nullptr);
