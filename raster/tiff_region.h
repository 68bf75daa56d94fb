// TIFF directories read by rectangle (raster/tiff_region.cpp): the strips or tiles that
// hold the sampled pixels, from the directory itself or from one of its overviews.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "raster/region_source.h"

/// Directory `directory` read by rectangle, a pixel exactly as ReadTiffFile gives it;
/// only the strips or tiles that hold sampled rows and columns are decoded. A step at
/// least as large as the factor of one of the directory's overviews (reduced-image
/// directories that follow it, or its SubIFDs) is read from the overview with the
/// largest such factor, and exactSteps() is then false. Null, with the reason in
/// `status`, when the directory cannot be opened or its layout is refused.
std::unique_ptr<RegionSource> OpenTiffRegionSource(const std::string& path, int directory, Status* status = nullptr);
