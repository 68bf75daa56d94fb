// Reading and writing control-point lists. A list is parsed whole before any point is
// handed back, so a file with one bad line gives no points at all.
#include "geo/control_point_list.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "base/c_format.h"
#include "base/file.h"
#include "base/text.h"

namespace {

// The limit is checked before each block is appended, so the text in memory never exceeds it; a
// file of exactly this size is still read.
constexpr long kMaxListBytes = 64L * 1024 * 1024;

// The fields of a point, wherever a header puts them.
enum Field { kColumn, kRow, kX, kY, kEnable, kFieldCount };

struct HeaderName {
    const char* name;
    Field field;
    bool georeferencer;  // the name marks the georeferencer form
};
// Names stand in upper case because ReadHeader upper-cases a header field before comparing. One
// name marked as georeferencer switches the whole list to that form, so "x,y,pixelX,pixelY" is
// read with the half-pixel shift although x and y are plain names.
constexpr HeaderName kHeaderNames[] = {
    {"MAPX", kX, true},         {"MAPY", kY, true},      {"SOURCEX", kColumn, true}, {"SOURCEY", kRow, true},
    {"PIXELX", kColumn, true},  {"PIXELY", kRow, true},  {"ENABLE", kEnable, false}, {"ENABLED", kEnable, false},
    {"COLUMN", kColumn, false}, {"COL", kColumn, false}, {"ROW", kRow, false},       {"X", kX, false},
    {"Y", kY, false},
};

// A carriage return is taken off the end only, which reduces CR LF to LF and a line of just CR to
// an empty one. The result points into the caller's text.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Gives at least one field even for an empty line, so a caller may read the first without a check.
// Quotes have no meaning, and a trailing comma adds an empty field: "1,2," gives "1", "2" and "".
std::vector<std::string_view> SplitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t comma = line.find(',');
        fields.push_back(Trim(line.substr(0, comma)));
        if (comma == std::string_view::npos)
            return fields;
        line.remove_prefix(comma + 1);
    }
}

// Where each field stands on a line (-1: not on it), how many fields a line has at
// most, and the form.
struct Layout {
    int index[kFieldCount] = {0, 1, 2, 3, 4};
    std::string_view names[kFieldCount] = {"column", "row", "x", "y", "enable"};  // as the header has them
    size_t fieldCount = 5;
    ControlPointListForm form = ControlPointListForm::kCsv;
};

std::string Prefix(std::string_view name, size_t line)
{
    return name.empty() ? CFormat("line %zu: ", line)
                        : CFormat("%.*s: line %zu: ", static_cast<int>(name.size()), name.data(), line);
}

// Replaces the default layout with the header's. Unknown names such as dX are passed over but
// still count in fieldCount; when two names give the same field, the later one wins.
bool ReadHeader(const std::vector<std::string_view>& fields, Layout& layout, std::string& error)
{
    for (int& index : layout.index)
        index = -1;
    layout.fieldCount = fields.size();
    bool georeferencer = false;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string name = ToUpperAscii(fields[i]);
        for (const HeaderName& known : kHeaderNames)
            if (name == known.name) {
                layout.index[known.field] = static_cast<int>(i);
                layout.names[known.field] = fields[i];
                georeferencer = georeferencer || known.georeferencer;
            }
    }
    layout.form = georeferencer ? ControlPointListForm::kGeoreferencer : ControlPointListForm::kCsv;
    // Relies on kColumn to kY being the first four enumerators; enable comes after them because it
    // may be missing.
    for (int field = kColumn; field <= kY; ++field)
        if (layout.index[field] < 0) {
            error = georeferencer ? "the header names no mapX, mapY, sourceX (or pixelX) and sourceY (or pixelY)"
                                  : "the header names no column, row, x and y";
            return false;
        }
    return true;
}

bool ReadPoint(const std::vector<std::string_view>& fields, const Layout& layout, ControlPoint& point,
               std::string& error)
{
    // A line must reach its rightmost coordinate and may not pass the header's width. With the
    // eight-column georeferencer header the coordinates take indexes 0 to 3, so 4 to 8 fields are
    // accepted; the lower bound also keeps the indexing below within the line.
    size_t needed = 0;
    for (int field = kColumn; field <= kY; ++field)
        needed = std::max(needed, static_cast<size_t>(layout.index[field]) + 1);
    if (fields.size() < needed || fields.size() > layout.fieldCount) {
        error = layout.fieldCount == needed
                    ? CFormat("%zu fields, not %zu", needed, fields.size())
                    : CFormat("%zu to %zu fields, not %zu", needed, layout.fieldCount, fields.size());
        return false;
    }
    double values[kY + 1] = {};
    for (int field = kColumn; field <= kY; ++field) {
        const std::string_view text = fields[layout.index[field]];
        if (!ParseWholeNumber(text, values[field])) {
            error = std::string(layout.names[field]) + " \"" + std::string(text) + "\" is not a number";
            return false;
        }
    }
    point = ControlPoint{values[kColumn], values[kRow], values[kX], values[kY], true};
    // Undoes the half pixel and the upward Y: sourceX 10.5 becomes column 10, and sourceY -20.5
    // becomes row 20.5 - 0.5 = 20.
    if (layout.form == ControlPointListForm::kGeoreferencer) {
        point.column = values[kColumn] - 0.5;
        point.row = -values[kRow] - 0.5;
    }
    const int enable = layout.index[kEnable];
    // The flag may be absent from the header or from a short line, and an empty one counts as
    // absent: the point then stays enabled. The comparison is by text, so "1.0" is refused.
    if (enable >= 0 && static_cast<size_t>(enable) < fields.size()) {
        const std::string flag = ToUpperAscii(fields[enable]);
        if (flag == "0" || flag == "FALSE")
            point.enabled = false;
        else if (flag != "1" && flag != "TRUE" && !flag.empty()) {
            error = std::string(layout.names[kEnable]) + " \"" + std::string(fields[enable]) + "\" is not 1 or 0";
            return false;
        }
    }
    return true;
}

// The shortest text that reads back as `value`.
std::string NumberText(double value)
{
    // to_chars ignores the locale, so the decimal sign is never a comma, which would split the
    // field when read back.
    char buffer[32];
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
    return end.ec == std::errc() ? std::string(buffer, end.ptr) : CFormat("%.17g", value);
}

}  // namespace

ControlPointList ParseControlPointList(std::string_view text, std::string_view name)
{
    ControlPointList list;
    Layout layout;
    bool first = true;  // no line but blank ones and the "#CRS:" line seen yet
    size_t lineNumber = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before blank lines and comments are skipped, so messages give the number an
        // editor shows.
        ++lineNumber;
        if (line.empty())
            continue;
        // Such lines are passed over anywhere in the list, but the CRS is taken only before the
        // header or first point, and the first one that is not empty wins.
        if (line.front() == '#') {
            // "#CRS: <WKT>" belongs before the header; other lines so marked are comments.
            if (first && list.crs.empty() && StartsWith(ToUpperAscii(line.substr(0, 5)), "#CRS:"))
                list.crs = std::string(Trim(line.substr(5)));
            continue;
        }
        const std::vector<std::string_view> fields = SplitFields(line);
        std::string error;
        double number = 0.0;
        // The first line that is neither blank nor marked decides: a number in its first field
        // makes it a point in the default CSV order, anything else a header. A later line of names
        // goes to ReadPoint and is refused.
        if (first && !ParseWholeNumber(fields[0], number)) {
            first = false;
            if (!ReadHeader(fields, layout, error)) {
                list.status = Status::Corrupt(Prefix(name, lineNumber) + error);
                return list;
            }
            continue;
        }
        first = false;
        ControlPoint point;
        if (!ReadPoint(fields, layout, point, error)) {
            list.status = Status::Corrupt(Prefix(name, lineNumber) + error);
            // Points from earlier lines are dropped too, so a caller never sees part of a list.
            // The form stays at its default, since it is set only on success.
            list.points.clear();
            return list;
        }
        list.points.push_back(point);
    }
    list.form = layout.form;
    return list;
}

ControlPointList ReadControlPointList(const std::string& path)
{
    ControlPointList list;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        list.status = PosixError(path, errno);
        return list;
    }
    std::string text;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        if (text.size() + got > static_cast<size_t>(kMaxListBytes)) {
            list.status = Status::TooLarge(path + ": a point list larger than 64 MiB is not read");
            return list;
        }
        text.append(buffer, got);
    }
    // fread returns 0 both at the end and on an error; without this test a list cut short by a
    // read error would be parsed as if whole.
    if (std::ferror(file.get())) {
        list.status = Status::IoError(path + ": cannot read the point list");
        return list;
    }
    return ParseControlPointList(text, path);
}

// The CSV form leaves out both the CRS and the residuals.
std::string ControlPointListText(const std::vector<ControlPoint>& points, ControlPointListForm form,
                                 const std::string& crs, const ControlPointFit* fit)
{
    std::string text;
    if (form == ControlPointListForm::kCsv) {
        text = "column,row,x,y,enable\n";
        for (const ControlPoint& point : points)
            text += NumberText(point.column) + "," + NumberText(point.row) + "," + NumberText(point.groundX) + "," +
                    NumberText(point.groundY) + (point.enabled ? ",1\n" : ",0\n");
        return text;
    }
    if (!crs.empty())
        text = "#CRS: " + crs + "\n";
    text += "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual\n";
    // Residuals are matched to points by index, so a failed fit or one of another number of points
    // is ignored and zeros are written.
    const bool residuals = fit && fit->status.ok() && fit->points.size() == points.size();
    for (size_t i = 0; i < points.size(); ++i) {
        const ControlPoint& point = points[i];
        // The reverse of the shift in ReadPoint: column 10.25 becomes 10.75 and row 20 becomes
        // -20.5.
        text += NumberText(point.groundX) + "," + NumberText(point.groundY) + "," + NumberText(point.column + 0.5) +
                "," + NumberText(-(point.row + 0.5)) + (point.enabled ? ",1," : ",0,");
        if (residuals) {
            // The residual in the list's own image axes: Y upward.
            const ControlPointResidual& residual = fit->points[i].residual;
            text += NumberText(residual.column) + "," + NumberText(-residual.row) + "," + NumberText(residual.pixels);
        } else {
            // Zeros keep the line at the eight fields its header names.
            text += "0,0,0";
        }
        text += "\n";
    }
    return text;
}
