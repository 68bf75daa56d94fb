// TIFF directories read by rectangle: the region read of raster/block_reads over the
// TIFF block reader (raster/tiff_region.cpp), whose levels are the directory, its
// overviews and the reduced decodings of its JPEG blocks.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "raster/region_source.h"

/// Directory `directory` read by rectangle, a pixel exactly as ReadTiffFile gives it;
/// only the strips or tiles that hold sampled rows and columns are decoded. A step at
/// least as large as the factor of one of the directory's overviews (reduced-image
/// directories that follow it, or its SubIFDs), or of a reduced decoding of its JPEG
/// blocks, is read from the most reduced such level, and exactSteps() is then false.
/// Null, with the reason in `status`, when the directory cannot be opened or its layout
/// is refused; kNotSupported for one compressed strip too large to buffer, which only
/// decodes from the top down.
std::unique_ptr<RegionSource> OpenTiffRegionSource(const std::string& path, int directory, Status* status = nullptr);
