// Control-point lists as text files, in the two forms users exchange them in:
//
// - the georeferencer point list of desktop GIS programs: an optional first line
//   "#CRS: <WKT>" naming the system of the map coordinates, a header line, then one
//   point a line:
//
//   | Field            | Meaning                                                      |
//   |------------------|--------------------------------------------------------------|
//   | mapX, mapY       | ground X and Y                                               |
//   | sourceX (pixelX) | image X: 0 at the left edge of the image, column + 0.5       |
//   | sourceY (pixelY) | image Y: 0 at the top edge, negative downward, -(row + 0.5)  |
//   | enable           | 1 when the point is used, 0 when switched off (default 1)    |
//   | dX, dY, residual | the residual in pixels when written; ignored when read       |
//
//   Image positions there address the pixel's upper-left corner, as those programs
//   display an image; here a pixel's centre is its whole position, hence the half pixel.
// - plain CSV: column, row, X, Y and an optional enable flag, pixel centres as here,
//   with or without a header line ("column,row,x,y,enable").
//
// Both read with CR LF or LF line ends, blank lines and spaces around fields; a line
// that is not a point is refused with its number. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "geo/control_points.h"

enum class ControlPointListForm {
    kGeoreferencer,  // "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual"
    kCsv,  // "column,row,x,y,enable"
};

struct ControlPointList {
    Status status;  // kCorrupt naming the line at fault; kIoError, kTooLarge when reading
    ControlPointListForm form = ControlPointListForm::kCsv;
    std::vector<ControlPoint> points;
    std::string crs;  // the WKT of a "#CRS:" line; empty when there is none
};

/// Parses a point list in either form (told apart by its header). `name` (a file
/// name) begins every message.
ControlPointList ParseControlPointList(std::string_view text, std::string_view name = {});
/// Reads and parses the point list at `path` (at most 64 MiB).
ControlPointList ReadControlPointList(const std::string& path);
/// The text of a point list in `form`; the georeferencer form carries `crs` in its
/// "#CRS:" line when given, and each point's residual in pixels from `fit` when given
/// (a fit of these points). Numbers are written to read back as they are held.
std::string ControlPointListText(const std::vector<ControlPoint>& points, ControlPointListForm form,
                                 const std::string& crs = {}, const ControlPointFit* fit = nullptr);
