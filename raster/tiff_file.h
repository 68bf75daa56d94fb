// TIFF files through libtiff: directories listed, one read into a 24-bit CRasterImage,
// images written as 24-bit RGB PackBits TIFF.
// libtiff's warnings and errors go to one handler that the front end chooses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "raster/band_source.h"
#include "raster/block_reader.h"
#include "raster/raster_image.h"
#include "raster/row_sink.h"
#include "raster/tiff_fields.h"
#include "base/status.h"

struct TiffImageEntry {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t directoryIndex = 0;
    uint32_t bitsPerSample = 0;
    std::string name;  // "image%d" with the directory number
    /// NewSubfileType marks the directory as a reduced-resolution copy (an overview)
    /// or a transparency mask of another image rather than an image of its own.
    bool isReducedOrMask = false;
};

/// Appends one entry per directory with a non-zero width and height; returns how many
/// (0 when the file cannot be opened, the reason in `status`).
int ListTiffImages(const std::string& path, std::vector<TiffImageEntry>& list, Status* status = nullptr);
/// The block reader of directory `directory`: its strips or tiles (a strip too large to
/// buffer a scanline at a time, from the top down only when it is compressed), or the
/// blocks of libtiff's RGBA reader for the layouts only it reads. Null, with the reason,
/// when the directory cannot be opened or its layout is refused; `headerSize` gets the
/// directory's size once it is found.
std::unique_ptr<BlockReader> OpenTiffBlockReader(const std::string& path, int directory, ImageDimensions* headerSize,
                                                 Status* status);
/// Reads directory `directory` into `image`: 1 when every pixel was read, 0 otherwise
/// (the reason in `status`). Once the size is accepted the image is re-created at it,
/// so a damaged strip gives 0 with that part black. Pixels only: the GeoTIFF keys are
/// read by ApplyGeoTiffReference (geo/geotiff_keys.h).
int ReadTiffFile(const std::string& path, CRasterImage& image, int directory = 0, Status* status = nullptr);
/// Reads only the headers of directory `directory`: its size, when it is an image the
/// pixel reader accepts. No pixel is decoded. 1 on success, 0 on failure (the reason
/// in `status`).
int ReadTiffHeader(const std::string& path, int directory, ImageDimensions& dimensions, Status* status = nullptr);
/// The rows of directory `directory`, a band at a time, decoded as ReadTiffFile decodes
/// them (the same bytes); no limit on the image's size, only on a band's. Null, with the
/// reason in `status`, when the directory cannot be opened or its layout is refused.
/// A band whose strip or tile cannot be read fails, with libtiff's first error.
std::unique_ptr<BandSource> OpenTiffBandSource(const std::string& path, int directory, Status* status = nullptr);
/// Writes a 24-bit RGB PackBits TIFF: width * height on success, 0 on failure (the
/// reason in `status`). `fields` are added to its directory (the GeoTIFF tags).
uint64_t WriteTiffFile(const std::string& path, const CRasterImage& image, Status* status = nullptr,
                       const TiffFields& fields = {});
/// Whether a TIFF of width x height that the writers make might pass the 4 GiB a classic
/// TIFF can address; such a file is written as BigTIFF, which libtiff, GDAL and most GIS
/// programs read.
bool TiffNeedsBigTiff(uint32_t width, uint32_t height);
/// The same file written a band of rows at a time: the bytes WriteTiffFile gives for the
/// same pixels. Null, with the reason in `status`, when the file cannot be created.
std::unique_ptr<RowSink> OpenTiffRowSink(const std::string& path, uint32_t width, uint32_t height,
                                         Status* status = nullptr, const TiffFields& fields = {});

/// One libtiff warning or error.
struct TiffMessage {
    bool isError = false;
    std::string module;  // file or routine name libtiff passed; "TIFFLIB" when none
    std::string text;  // libtiff's formatted message
    /// "%s Warning" or "%s Error" with the module name.
    std::string title() const { return module + (isError ? " Error" : " Warning"); }
};
using TiffMessageHandler = std::function<void(const TiffMessage&)>;

/// Chooses where libtiff's messages go, for every thread; an empty handler drops them.
/// The handler may be called from any thread that reads or writes a TIFF. At most ten
/// messages of one call reach it (a damaged file may fail on every strip).
void SetTiffMessageHandler(TiffMessageHandler handler);
