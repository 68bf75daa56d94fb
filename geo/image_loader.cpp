// The one image load, shared by the window, the command line and the batch, and its
// header-only twin for `info`.
#include "geo/image_loader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/c_format.h"
#include "base/file.h"
#include "geo/crs.h"
#include "geo/geotiff_keys.h"
#include "geo/world_file.h"
#include "raster/bmp_file.h"
#include "raster/jpeg_file.h"
#include "raster/tiff_file.h"

namespace {

// The image held whole, served by rectangle as a file reader serves its file.
class HeldImage : public RegionSource {
public:
    explicit HeldImage(std::unique_ptr<CRasterImage> image) : m_image(std::move(image)), m_memory(*m_image)
    {
        m_width = m_image->width;
        m_height = m_image->height;
    }
    bool readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                    const CancelCheck& cancel) override
    {
        return m_memory.readRegion(rect, step, out, status, cancel);
    }
    const CRasterImage* wholeImage() const override { return m_image.get(); }

private:
    std::unique_ptr<CRasterImage> m_image;  // declared first: the source below reads it
    MemoryRegionSource m_memory;
};

// Rows a region read by BandFileSource takes from its band reader at a time.
constexpr uint32_t kRegionPassRows = 64;

// A file read a band at a time from the top down, as a region source: a large file the
// converter or the tiling reads without decoding it whole. They take its band reader:
// the one the load opened first, then a new one on the same file for each later
// output. A region is read by one pass of a new band reader over its rows.
class BandFileSource : public RegionSource {
public:
    using OpenBandReader = std::function<std::unique_ptr<BandSource>()>;
    BandFileSource(std::unique_ptr<BandSource> opened, OpenBandReader open)
        : m_opened(std::move(opened)), m_open(std::move(open))
    {
        m_width = m_opened->width();
        m_height = m_opened->height();
    }

    bool readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                    const CancelCheck& cancel) override
    {
        if (!CreateRegion(*this, rect, step, out, status))
            return false;
        uint32_t outRow = 0;
        const bool read = readRows(rect, step, out, outRow, status, cancel);
        for (; outRow < out.height; ++outRow)  // what was not read is black
            std::memset(out.pictureRow(outRow), 0, size_t{out.width} * 3);
        return read;
    }

    std::unique_ptr<BandSource> openBandReader() const override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_opened)
                return std::move(m_opened);
        }
        return m_open();
    }

private:
    bool readRows(const PixelRect& rect, uint32_t step, CRasterImage& out, uint32_t& outRow, Status* status,
                  const CancelCheck& cancel) const
    {
        std::unique_ptr<BandSource> bands = openBandReader();
        if (!bands) {
            Fail(status, StatusCode::kIoError, "the file can no longer be read");
            return false;
        }
        CRasterImage band;
        const uint32_t end = rect.top + rect.height;
        for (uint32_t top = rect.top; top < end; top += kRegionPassRows) {
            if (CancelAsked(cancel)) {
                Fail(status, StatusCode::kCancelled, "stopped by the user");
                return false;
            }
            const uint32_t rows = std::min(kRegionPassRows, end - top);
            if (!bands->readBand(top, rows, band, status))
                return false;
            for (uint32_t y = 0; y < rows; ++y) {
                if ((top + y - rect.top) % step != 0)
                    continue;
                const uint8_t* from = band.pictureRow(y) + size_t{rect.left} * 3;
                uint8_t* to = out.pictureRow(outRow++);
                for (uint32_t x = 0; x < out.width; ++x)
                    std::memcpy(to + size_t{x} * 3, from + size_t{x} * step * 3, 3);
            }
        }
        return true;
    }

    mutable std::mutex m_mutex;
    mutable std::unique_ptr<BandSource> m_opened;  // until the first band reader is asked for
    OpenBandReader m_open;
};

// The file actually read for a path: the file itself, or the JPEG that the MrSID
// decoder leaves beside it.
struct ReadableFile {
    std::string path;
    const ImageFormat* format = nullptr;  // the format read: JPEG, BMP, TIFF or JPEG 2000
    Status decoderStatus;  // the external decoder's complaint, if any
};

// The start shared by the whole load and the header-only read: classifies `path` by
// the format table and runs its decoder. False when there is nothing to read, with
// `result.status` saying why (a type that is not loaded, or a decoder the user stopped).
template <typename Result>
bool PrepareResult(const std::string& path, const LoadImageOptions& options, Result& result, ReadableFile& file)
{
    result.type = ClassifyImageFile(path);
    result.loadedPath = path;
    file.path = path;
    const ImageFormat* format = FindImageFormat(result.type);
    if (!format || (!format->reader && !format->decoder)) {
        result.status.fail(StatusCode::kNotSupported, kUnsupportedTypeMessage);
        return false;
    }
    const ImageFormat* readFormat = FindImageFormat(format->readAs);
    if (format->decoder) {
        format->decoder(file.path, true, options.cancel, &file.decoderStatus);
        if (file.decoderStatus.isCancelled()) {
            result.status = file.decoderStatus;
            return false;
        }
    }
    file.format = readFormat;
    result.loadedPath = file.path;
    return true;
}

// The directories of a TIFF file that `choice` may take, in the order they are to be
// tried: directory 0 for the first, otherwise the last first. Overviews and masks are
// not images of their own: tiling the smallest overview of a GeoTIFF with the full
// image's pixel size would place every tile wrongly, so they are passed over while a
// full image exists. Empty, with the reason in `status`, when the file lists no image.
std::vector<TiffImageEntry> TiffDirectoriesToTry(const std::string& path, TiffDirectoryChoice choice, Status* status)
{
    std::vector<TiffImageEntry> entries;
    if (ListTiffImages(path, entries, status) <= 0) {
        Fail(status, StatusCode::kNotFound, CFormat("no image found in %s", path.c_str()));
        return {};
    }
    if (choice == TiffDirectoryChoice::First) {
        TiffImageEntry first;
        first.directoryIndex = 0;
        return {first};
    }
    const bool hasFullImage =
        std::any_of(entries.begin(), entries.end(), [](const TiffImageEntry& e) { return !e.isReducedOrMask; });
    if (hasFullImage)
        entries.erase(
            std::remove_if(entries.begin(), entries.end(), [](const TiffImageEntry& e) { return e.isReducedOrMask; }),
            entries.end());
    // Reading starts from the last directory, so a multi-image file costs one read
    // instead of one per directory.
    std::reverse(entries.begin(), entries.end());
    return entries;
}

// Reads the image of a TIFF file that `choice` names into `image`, pixels and GeoTIFF
// keys: true when every pixel was decoded; `image` holds no pixels when nothing could
// be read.
bool ReadTiffImage(const std::string& path, TiffDirectoryChoice choice, CRasterImage& image, Status* status)
{
    const std::vector<TiffImageEntry> entries = TiffDirectoriesToTry(path, choice, status);
    for (const TiffImageEntry& entry : entries) {
        // A directory too large to hold is refused from the listing, without reading it.
        if (choice != TiffDirectoryChoice::First && !CheckImageSize(entry.width, entry.height, 24, status))
            continue;
        // A directory decoded only in part ends the search too: its black remainder must
        // not pass for the image, nor may an earlier directory stand in for it.
        const bool read = ReadTiffFile(path, image, entry.directoryIndex, status) != 0;
        if (image.bits || choice == TiffDirectoryChoice::First) {
            ApplyGeoTiffReference(path, image);
            return read;
        }
    }
    return false;
}

// The file LoadImageFile would decode, read a band at a time by the format's band
// reader, with the GeoTIFF keys of a TIFF in `geo`. Every band reader is stamped with
// the file as it was before the first was opened, so a change at any time during a read
// is seen. Null when no band reader takes the file: the whole read then decides, with
// its own reasons.
std::shared_ptr<RegionSource> OpenBands(const std::string& path, const ImageFormat& format, TiffDirectoryChoice choice,
                                        GeoReference& geo, bool& keys)
{
    keys = false;
    if (!format.bandReader)
        return nullptr;
    const FileStamp stamp = StampOfFile(path);
    int directory = 0;
    if (format.type == ImageType::Tiff) {
        // A TIFF gives the directory the load chooses, placed by its GeoTIFF keys.
        const std::vector<TiffImageEntry> entries = TiffDirectoriesToTry(path, choice, nullptr);
        if (entries.empty())
            return nullptr;
        directory = entries.front().directoryIndex;
    }
    BandFileSource::OpenBandReader open = [reader = format.bandReader, path, directory, stamp] {
        return StampCheckedBands(reader(path, directory), path, stamp);
    };
    std::unique_ptr<BandSource> opened = open();
    if (!opened)
        return nullptr;
    if (format.type == ImageType::Tiff)
        keys = ApplyGeoTiffReference(path, opened->width(), opened->height(), geo);
    return std::make_shared<BandFileSource>(std::move(opened), std::move(open));
}

// The format's region reader on `path`, else a copy decoded once in the background
// from its band reader into the options' cache folder; null when neither takes it. A
// cache that cannot be made is a failure with its reason in `status`: the image is too
// large to hold, so it must not be loaded whole instead.
std::shared_ptr<RegionSource> OpenRegionSourceByFormat(const std::string& path, const ImageFormat& format,
                                                       const LoadImageOptions& options, Status* status)
{
    if (std::unique_ptr<RegionSource> regions = OpenRegionSource(path, format.type, 0))
        return regions;
    if (options.decodeCacheFolder.empty() || !format.bandReader)
        return nullptr;
    std::unique_ptr<BandSource> bands = format.bandReader(path, 0);
    if (!bands)
        return nullptr;
    Status reason;
    std::unique_ptr<DecodedRegionSource> decoded =
        OpenDecodedRegionSource(std::move(bands), options.decodeCacheFolder, options.decodeListener, &reason);
    if (!decoded)
        Fail(status, reason.code(),
             path + " is too large to hold whole and cannot be decoded into the cache folder " +
                 options.decodeCacheFolder + ": " + reason.message());
    return decoded;
}

// The region reader for a file LoadImageFile would decode whole, when its pixels take
// more than `options.regionsAbove` bytes: the format's own region reader, else a copy
// decoded once in the background from its band reader. Null when the file is small
// enough, or cannot be read so: it is then loaded whole, with the whole load's reasons,
// unless `status` says why it must not be.
std::shared_ptr<RegionSource> OpenRegions(const std::string& path, const ImageFormat& format,
                                          const LoadImageOptions& options, GeoReference& geo, bool& keys,
                                          Status* status)
{
    keys = false;
    ImageDimensions dimensions;
    const int found = format.type == ImageType::Tiff ? ReadTiffHeader(path, 0, dimensions, nullptr)
                                                     : format.headerReader(path, dimensions, nullptr);
    if (!found || uint64_t{dimensions.width} * dimensions.height * 3 <= options.regionsAbove)
        return nullptr;
    std::shared_ptr<RegionSource> regions = OpenRegionSourceByFormat(path, format, options, status);
    if (regions && format.type == ImageType::Tiff)
        keys = ApplyGeoTiffReference(path, regions->width(), regions->height(), geo);
    return regions;
}

// The world file and ".prj" beside the file loaded, into `geo`, unless the options
// leave them unread.
void LookUpBeside(LoadedImage& result, const LoadImageOptions& options, GeoReference& geo)
{
    if (!options.worldFile)
        return;
    result.worldFileFound = LookUpWorldFile(result.loadedPath, result.type, geo, &result.worldFilePath);
    LookUpPrjFile(result.loadedPath, geo, result.worldFileFound);
}

}  // namespace

LoadedImage LoadImageFile(const std::string& path, const LoadImageOptions& options)
{
    LoadedImage result;
    result.path = path;
    ReadableFile file;
    if (!PrepareResult(path, options, result, file))
        return result;
    if (options.regionsAbove > 0 && options.tiffDirectory == TiffDirectoryChoice::First) {
        result.source = OpenRegions(file.path, *file.format, options, result.geo, result.geoReferenced, &result.status);
        if (!result.status.ok())
            return result;
        if (result.source) {
            LookUpBeside(result, options, result.geo);
            return result;
        }
    }
    if (options.bands) {
        result.source = OpenBands(file.path, *file.format, options.tiffDirectory, result.geo, result.geoReferenced);
        if (result.source) {
            LookUpBeside(result, options, result.geo);
            return result;
        }
    }
    auto image = std::make_unique<CRasterImage>();
    const bool decoded = file.format->type == ImageType::Tiff
                             ? ReadTiffImage(file.path, options.tiffDirectory, *image, &result.status)
                             : file.format->reader(file.path, *image, &result.status) != 0;
    if (!image->bits) {
        // The decoder's own complaint explains a missing intermediate better than the reader's.
        if (!file.decoderStatus.ok())
            result.status = file.decoderStatus;
        return result;
    }
    // A whole image carries no complaint (a libtiff error on a tag it then read past);
    // one decoded in part always carries one.
    if (decoded)
        result.status = Status();
    else if (result.status.ok())
        result.status.fail(StatusCode::kCorrupt, "the pixels could not all be read from " + file.path);
    LookUpBeside(result, options, image->geo);
    result.geo = image->geo;
    result.geoReferenced = image->isGeoReferenced;
    result.source = HeldImageSource(std::move(image));
    result.image = result.source ? result.source->wholeImage() : nullptr;
    return result;
}

ImageFileInfo ReadImageFileInfo(const std::string& path, const CancelCheck& cancel)
{
    ImageFileInfo info;
    ReadableFile file;
    LoadImageOptions options;
    options.cancel = cancel;
    if (!PrepareResult(path, options, info, file))
        return info;
    const bool tiff = file.format->type == ImageType::Tiff;
    ImageDimensions dimensions;
    int found = 0;
    std::vector<TiffImageEntry> entries;
    if (tiff && ListTiffImages(file.path, entries, &info.status) <= 0)
        info.status.fail(StatusCode::kNotFound, "no image found in " + file.path);
    else
        found = file.format->headerReader(file.path, dimensions, &info.status);
    if (!found) {
        if (!file.decoderStatus.ok())
            info.status = file.decoderStatus;
        return info;
    }
    if (tiff)
        info.isGeoReferenced = ApplyGeoTiffReference(file.path, dimensions.width, dimensions.height, info.geo);
    info.found = true;
    info.width = dimensions.width;
    info.height = dimensions.height;
    info.worldFileFound = LookUpWorldFile(info.loadedPath, info.type, info.geo, &info.worldFilePath);
    if (info.isGeoReferenced && !info.worldFileFound) {
        ControlPointFit fit = ReadGeoTiffTiePointFit(file.path);
        if (fit.status.ok())
            info.tiePointFit = std::move(fit);
    }
    LookUpPrjFile(info.loadedPath, info.geo, info.worldFileFound);
    info.crs = DescribeCrs(info.geo.crs);
    return info;
}

std::shared_ptr<RegionSource> HeldImageSource(std::unique_ptr<CRasterImage> image)
{
    if (!image || !image->bits || image->bitsPerPixel != 24)
        return nullptr;
    return std::make_shared<HeldImage>(std::move(image));
}
