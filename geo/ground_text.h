// How ground values (positions and pixel sizes, in the unit of an image's
// geo-reference) become text: in the files we write (world files, image set files)
// and wherever the window shows one. The unit may be a metre, a foot or a degree, so
// one fixed number of decimals either rounds a latitude/longitude image away or
// clutters a metre image; each value here gets the decimals it needs, and no fewer
// than the place showing it has always shown. Any thread.
#pragma once

#include <string>

#include "raster/raster_image.h"

/// The most decimals a ground value is written or shown with.
inline constexpr int kMaxGroundDecimals = 10;

/// What the text of a ground value must keep.
struct GroundTextRule {
    /// The fewest decimals shown, whatever the value (2 in the files).
    int minDecimals = 2;
    /// For a position: the ground size of a pixel, so that a tenth of it is visible
    /// (enough decimals to tell the position to a tenth of a pixel). 0 for none.
    double pixelSize = 0.0;
    /// Add decimals, up to kMaxGroundDecimals, until the text reads back as the value
    /// by the leading-number rule; a value that needs more is rounded to the most, the
    /// zeros beyond the decimals asked for dropped. Off for a position that is only
    /// looked at (the status bar), which keeps its decimals fixed as the mouse moves.
    bool exact = true;
};

/// Fixed-point text of `value` by `rule`: a full stop as the decimal point, a leading
/// minus for negative values, no exponent, no grouping. The default rule is the form
/// of the files: "0.50", "500000.00", "0.075", "0.3048006096", "-74.02999".
std::string FormatGroundValue(double value, const GroundTextRule& rule = {});

/// The number FormatGroundValue's file form reads back as: `value` itself whenever ten
/// decimals hold it, the nearest number they hold otherwise (within 5e-11). Records
/// that a file is written from take their values through it, so what is held in
/// memory is what the file holds and reads back.
double GroundValueAsWritten(double value);

/// The ground size of a pixel of `geo` for GroundTextRule::pixelSize: the shorter of
/// its two sides (a column step and a row step, rotation included), 0 when neither has
/// a length.
double GroundPixelSize(const GeoReference& geo);
