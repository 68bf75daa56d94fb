// Rendering a set to one image file: the set's mosaic read as bands by the converter's
// streamed writer, which also writes the world file and the ".prj".
#include "imageset/set_render.h"

#include <memory>

#include "geo/image_operations.h"
#include "raster/image_format.h"
#include "raster/region_source.h"

// Writes a set's mosaic to one image file in a single pass: the output name is checked, the set is
// opened, the caller is told the size, then the bands are drawn and written. The first two steps
// return early with the reason in the status. After the write nothing branches on failure, so
// callers must test the status before using the paths and sizes.
RenderImageSetResult RenderImageSet(const RenderImageSetRequest& request, const RowProgress& progress)
{
    RenderImageSetResult result;
    if (const char* refusal = WriteRefusalMessage(ClassifyImageFile(request.outputPath))) {
        result.status = Status::NotSupported(request.outputPath + ": " + refusal);
        return result;
    }
    SetMosaicOptions options;
    options.pixelSize = request.pixelSize;
    options.extent = request.extent;
    options.decodeThreads = request.decodeThreads;
    std::unique_ptr<SetMosaic> mosaic = SetMosaic::Open(request.setPath, options, &result.status);
    if (!mosaic)
        return result;
    result.level = mosaic->levelForStep(1);
    // Calling an empty std::function throws, so the optional callback is tested first.
    if (request.started)
        request.started(mosaic->width(), mosaic->height(), result.level);

    RegionBandSource bands(*mosaic);
    ImageOutput output;
    output.path = request.outputPath;
    output.writeWorldFile = true;
    const ConvertImageResult written =
        WriteConvertedBands(bands, mosaic->geoReference(), true, output, progress, request.setPath);
    result.status = written.status;
    result.imagePath = written.imagePath;
    result.worldFilePath = written.worldFilePath;
    result.prjFilePath = written.prjFilePath;
    result.width = written.width;
    result.height = written.height;
    result.geo = written.geo;
    // Read after the bands are written, so the hatched list can cover the files met while drawing.
    result.missingFiles = mosaic->missingFileCount();
    result.hatched = mosaic->hatchedFiles();
    return result;
}
