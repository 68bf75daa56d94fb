// The set's ".prj": read, compared, written once.
#include "imageset/set_crs.h"

#include "base/c_format.h"
#include "geo/crs.h"
#include "raster/raster_image.h"

namespace {

// "NAD83 / UTM zone 18N (EPSG:26918)", or the name alone without a code.
std::string Named(const std::string& crs)
{
    const CrsDescription description = DescribeCrs(crs);
    // An unrecognised system is shown as its raw text, so the refusal message still names it.
    if (!description.known)
        return crs;
    return description.epsg ? CFormat("%s (EPSG:%d)", description.name.c_str(), description.epsg) : description.name;
}

}  // namespace

std::string ImageSetCrsPath(const std::string& setPath) { return PrjFileName(setPath); }

std::string ImageSetCrs(const std::string& setPath)
{
    // The lookup's outcome is not checked here: an empty crs stands for "none yet", which both
    // callers below test for.
    GeoReference geo;
    LookUpPrjFile(setPath, geo);
    return geo.crs;
}

bool CheckImageSetCrs(const std::string& setPath, const std::string& imageCrs, Status* status)
{
    if (imageCrs.empty())
        return true;
    const std::string setCrs = ImageSetCrs(setPath);
    if (setCrs.empty() || SameCrs(setCrs, imageCrs))
        return true;
    Fail(status, StatusCode::kInvalidArgument,
         "the image's coordinate system, " + Named(imageCrs) + ", differs from the set's, " + Named(setCrs) + " (" +
             ImageSetCrsPath(setPath) + ")");
    return false;
}

bool RecordImageSetCrs(const std::string& setPath, const std::string& imageCrs, Status* status)
{
    // A system already recorded is kept, even if it differs from the image's, and the call still
    // returns true. The mismatch is reported only by CheckImageSetCrs.
    if (imageCrs.empty() || !ImageSetCrs(setPath).empty())
        return true;
    return WritePrjFile(ImageSetCrsPath(setPath), imageCrs, status);
}
