// An image set seen as one picture: every tile drawn at its ground position on one
// pixel grid, read by rectangle like any large image. The grid covers the set's ground
// extent (or a part of it) at a chosen pixel size, by default the finest of its tiles.
// Zoomed out, each tile is drawn from its own reduced copy ("_B" to "_F", halving at
// each step) whose pixels are nearest the step asked for, and below the coarsest from
// an overview sampled once from the "_F" files and kept. Only the tiles a rectangle
// touches are read, and decoded tiles are kept in a cache bounded in bytes. Where
// images overlap, the one later in the set is on top. A tile or level file that is
// missing on disk, or cannot be read as the record describes it, is drawn hatched.
//
// Threads: any number of threads may read at once (the cache and the overview are
// guarded inside). reload() changes the grid and the records: the owner calls it on
// its own thread while no read is in flight, and reads it has started before keep
// the set as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/status.h"
#include "imageset/records.h"
#include "raster/raster_image.h"
#include "raster/region_source.h"

/// A rectangle on the ground: lower-left and upper-right corners (outer edges of pixels).
struct GroundExtent {
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
};

struct SetMosaicOptions {
    /// Ground size of a mosaic pixel; 0 takes the finest pixel size of the set's tiles.
    double pixelSize = 0.0;
    /// Only this part of the set (widened to whole pixels of the set's grid, and cut to
    /// the set's extent); the whole set when absent.
    std::optional<GroundExtent> extent;
    /// Decoded tile pixels the cache may hold, in bytes.
    size_t cacheBytes = size_t{128} << 20;
    /// Threads that decode the tiles of one read at once; 0 picks up to four by the
    /// machine's cores, 1 decodes on the reading thread alone.
    int decodeThreads = 0;
};

/// The two colours of the hatching drawn for a missing or unreadable file: diagonal
/// stripes, two pixels of kHatchInk in every eight along a row, of the output pixels
/// (so they look the same at every zoom). Colours as 0x00BBGGRR.
inline constexpr Colour kHatchInk = 0x002828DC;  // red
inline constexpr Colour kHatchPaper = 0x00C8C8C8;  // light grey
/// The hatching's colour at output pixel (x, y) of the mosaic's grid at a step (x and
/// y counted at that step from the grid's upper-left pixel).
inline Colour HatchColour(uint64_t x, uint64_t y) { return (x + y) % 8 < 2 ? kHatchInk : kHatchPaper; }

/// The zoom level a read at `step` draws from: 0 the tiles, 1 to 5 their "_B" to "_F"
/// copies, kOverviewLevel the overview below the coarsest.
inline constexpr int kOverviewLevel = 6;

class SetMosaic : public RegionSource {
public:
    /// Reads the set file at `setPath` (it must be a whole image database) and lays out
    /// its tiles. Null, with the reason in `status`, when the file cannot be read, holds
    /// no tile that places pixels, the pixel size is not a positive number, or the
    /// extent asked for lies outside the set (or gives a grid over the size limit).
    static std::unique_ptr<SetMosaic> Open(const std::string& setPath, const SetMosaicOptions& options = {},
                                           Status* status = nullptr);
    ~SetMosaic() override;
    SetMosaic(const SetMosaic&) = delete;
    SetMosaic& operator=(const SetMosaic&) = delete;

    /// Pixel (x, y) of `out` is the set's pixel (rect.left + x * step, rect.top + y * step):
    /// at each pixel's centre, the topmost tile there, read at the level that fits
    /// `step`; black where no tile lies, hatched where a file is missing. False only
    /// when the rectangle is refused, memory runs out, or `cancel` said stop.
    bool readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                    const CancelCheck& cancel = {}) override;
    /// Reduced copies stand in for every step above 1.
    bool exactSteps() const override { return false; }

    /// The set file as given, and its records as last read.
    const std::string& setPath() const { return m_setPath; }
    const ImageSetLists& lists() const;
    /// Where the grid lies: the centre of its upper-left pixel, its pixel size (square),
    /// and the set's coordinate system from the ".prj" beside the set file.
    const GeoReference& geoReference() const;
    /// The finest pixel size of the set's tiles.
    double finestPixelSize() const;
    /// The level a read at `step` draws the finest tiles from (see kOverviewLevel).
    int levelForStep(uint32_t step) const;

    /// Tile and level files the records name that are not on disk, counted as the set
    /// check counts its missing-tile and missing-level problems (when the set was read).
    size_t missingFileCount() const;
    /// A file drawn hatched: missing on disk, or not readable as its record describes it.
    struct HatchedFile {
        std::string path;
        std::string reason;
        bool missing = false;  // not on disk
    };
    /// The files drawn hatched since the set was read, each once, in the order met.
    std::vector<HatchedFile> hatchedFiles() const;

    /// The image on top at pixel (column, row) of the grid: its position in lists().images;
    /// none where no tile lies.
    std::optional<size_t> imageAt(uint32_t column, uint32_t row) const;
    /// The rectangle of the grid that image `imageIndex`'s tiles cover; none for an image
    /// without tiles on the grid.
    std::optional<PixelRect> imageRect(size_t imageIndex) const;

    /// Whether the set file is no longer the one last read (another program, or this
    /// one, changed it): a stamp comparison, cheap enough for a timer.
    bool changedOnDisk() const;
    /// Reads the set file again and lays the grid out anew when it changed; decoded
    /// tiles whose files are unchanged stay cached. `changed` tells whether anything
    /// did (the caller then drops what it drew). False, with the reason in `status`,
    /// when the file cannot be read or gives no grid: the mosaic then stays as it was.
    /// Owner's thread, no read in flight.
    bool reload(bool* changed = nullptr, Status* status = nullptr);

    struct Layout;
    class TileCache;

private:
    SetMosaic() = default;

    std::string m_setPath;
    SetMosaicOptions m_options;
    std::shared_ptr<const Layout> m_layout;  // replaced whole by reload
    std::shared_ptr<TileCache> m_cache;
    mutable std::mutex m_mutex;  // guards m_layout's replacement against readers' copies
};
