// Least-squares fits of control points. Every fit works on sums of the points'
// coordinates taken about the mean of the enabled points, so ground coordinates in the
// millions and pixel positions in the tens of thousands lose no digits to squaring;
// the fit without one point (its leave-one-out residual) takes that point's terms out
// of the sums instead of summing the others again.
#include "geo/control_points.h"

#include <cmath>
#include <string>

#include "base/c_format.h"

namespace {

struct TransformRow {
    ControlTransform transform;
    const char* name;
    int minimumPoints;
};
constexpr TransformRow kTransforms[] = {
    {ControlTransform::kShiftScale, "shift-scale", 2},
    {ControlTransform::kSimilarity, "similarity", 2},
    {ControlTransform::kAffine, "affine", 3},
};

const TransformRow& RowOf(ControlTransform transform)
{
    for (const TransformRow& row : kTransforms)
        if (row.transform == transform)
            return row;
    return kTransforms[0];
}

// X = x0 + a c + b r, Y = y0 + c c + d r for pixel (c, r): the world file's lines 1, 3,
// 2 and 4, then 5 and 6.
struct Affine {
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0, x0 = 0.0, y0 = 0.0;
};

// Sums over a set of points of their offsets from a fixed reference position, and of
// the products of the offsets: all any of the fits needs.
struct Sums {
    double refColumn = 0.0, refRow = 0.0, refX = 0.0, refY = 0.0;
    double n = 0.0, c = 0.0, r = 0.0, x = 0.0, y = 0.0;
    double cc = 0.0, rr = 0.0, cr = 0.0, cx = 0.0, rx = 0.0, cy = 0.0, ry = 0.0;

    void add(const ControlPoint& point, double sign)
    {
        const double dc = point.column - refColumn, dr = point.row - refRow;
        const double dx = point.groundX - refX, dy = point.groundY - refY;
        n += sign;
        c += sign * dc;
        r += sign * dr;
        x += sign * dx;
        y += sign * dy;
        cc += sign * dc * dc;
        rr += sign * dr * dr;
        cr += sign * dc * dr;
        cx += sign * dc * dx;
        rx += sign * dr * dx;
        cy += sign * dc * dy;
        ry += sign * dr * dy;
    }
};

// The sums centred on the mean of their own points.
struct Centred {
    double meanColumn, meanRow, meanX, meanY;
    double cc, rr, cr, cx, rx, cy, ry;
    double rawCc, rawRr;  // before centring: the scale a spread of 0 is judged against
};

Centred Centre(const Sums& s)
{
    Centred m{};
    const double mc = s.c / s.n, mr = s.r / s.n, mx = s.x / s.n, my = s.y / s.n;
    m.meanColumn = s.refColumn + mc;
    m.meanRow = s.refRow + mr;
    m.meanX = s.refX + mx;
    m.meanY = s.refY + my;
    m.cc = s.cc - s.n * mc * mc;
    m.rr = s.rr - s.n * mr * mr;
    m.cr = s.cr - s.n * mc * mr;
    m.cx = s.cx - s.n * mc * mx;
    m.rx = s.rx - s.n * mr * mx;
    m.cy = s.cy - s.n * mc * my;
    m.ry = s.ry - s.n * mr * my;
    m.rawCc = s.cc;
    m.rawRr = s.rr;
    return m;
}

// A spread that is 0 but for the rounding of the sums it was computed from.
bool NoSpread(double spread, double raw) { return !(spread > 1e-12 * raw); }

// Refuses a fit: false, with the reason (kInvalidArgument) in `status`.
bool Refuse(Status* status, const std::string& message)
{
    Fail(status, StatusCode::kInvalidArgument, message);
    return false;
}

// The two-point geo-reference: resolutions from the absolute differences, the origin
// from the first point, no rotation.
bool FitTwoPoints(const ControlPoint& first, const ControlPoint& second, Affine& fit, Status* status)
{
    const double columns = std::fabs(second.column - first.column);
    const double rows = std::fabs(second.row - first.row);
    if (columns == 0.0)
        return Refuse(status, "the two reference points lie in the same pixel column, so they give no X resolution");
    if (rows == 0.0)
        return Refuse(status, "the two reference points lie in the same pixel row, so they give no Y resolution");
    const double sizeX = std::fabs(second.groundX - first.groundX) / columns;
    const double sizeY = std::fabs(second.groundY - first.groundY) / rows;
    fit = Affine{sizeX, 0.0, 0.0, -sizeY, first.groundX - first.column * sizeX, first.groundY + first.row * sizeY};
    // The same ground X (or Y) typed at two different pixels gives a pixel size of 0,
    // which places every pixel of the image on one line.
    if (sizeX == 0.0 || sizeY == 0.0)
        return Refuse(status,
                      CFormat("the two reference points have the same ground %s, so they give a pixel size of 0",
                              sizeX == 0.0 ? "X" : "Y"));
    if (!std::isfinite(sizeX) || !std::isfinite(sizeY) || !std::isfinite(fit.x0) || !std::isfinite(fit.y0))
        return Refuse(status, "the ground coordinates of the reference points give no finite geo-reference");
    return true;
}

bool FitLinear(ControlTransform transform, const Centred& m, Affine& fit, Status* status)
{
    switch (transform) {
    case ControlTransform::kShiftScale:
        if (NoSpread(m.cc, m.rawCc))
            return Refuse(status, "the control points all lie in one pixel column, so they give no X resolution");
        if (NoSpread(m.rr, m.rawRr))
            return Refuse(status, "the control points all lie in one pixel row, so they give no Y resolution");
        fit.a = m.cx / m.cc;
        fit.d = m.ry / m.rr;
        if (fit.a == 0.0 || fit.d == 0.0)
            return Refuse(status, CFormat("the control points have the same ground %s, so they give a pixel size of 0",
                                          fit.a == 0.0 ? "X" : "Y"));
        if (fit.a < 0.0)
            return Refuse(status,
                          "the control points put ground X growing to the left of the image; a shift-scale fit "
                          "takes X growing to the right (a similarity or affine fit follows a turned image)");
        break;
    case ControlTransform::kSimilarity: {
        const double spread = m.cc + m.rr;
        if (NoSpread(spread, m.rawCc + m.rawRr))
            return Refuse(status, "the control points all lie on one pixel, so they give no scale");
        // Least squares of X = p c + q r, Y = q c - p r: one scale sqrt(p^2 + q^2) for
        // both axes, turned by atan2(q, p).
        const double p = (m.cx - m.ry) / spread;
        const double q = (m.rx + m.cy) / spread;
        if (p == 0.0 && q == 0.0)
            return Refuse(status,
                          "the control points all have the same ground position, so they give a pixel size of 0");
        fit.a = p;
        fit.b = q;
        fit.c = q;
        fit.d = -p;
        break;
    }
    case ControlTransform::kAffine: {
        if (NoSpread(m.cc + m.rr, m.rawCc + m.rawRr))
            return Refuse(status, "the control points all lie on one pixel, so they give no scale");
        // det / (cc rr) is 1 - the squared correlation of columns and rows: 0 on a line.
        const double det = m.cc * m.rr - m.cr * m.cr;
        if (!(det > 1e-10 * m.cc * m.rr))
            return Refuse(status, "the control points all lie on one line, so they determine no affine fit");
        fit.a = (m.rr * m.cx - m.cr * m.rx) / det;
        fit.b = (m.cc * m.rx - m.cr * m.cx) / det;
        fit.c = (m.rr * m.cy - m.cr * m.ry) / det;
        fit.d = (m.cc * m.ry - m.cr * m.cy) / det;
        break;
    }
    }
    fit.x0 = m.meanX - (fit.a * m.meanColumn + fit.b * m.meanRow);
    fit.y0 = m.meanY - (fit.c * m.meanColumn + fit.d * m.meanRow);
    const double values[6] = {fit.a, fit.b, fit.c, fit.d, fit.x0, fit.y0};
    for (double value : values)
        if (!std::isfinite(value))
            return Refuse(status, "the ground coordinates of the control points give no finite geo-reference");
    const double area = fit.a * fit.d - fit.b * fit.c;
    if (!(std::fabs(area) > 1e-10 * (fit.a * fit.a + fit.b * fit.b + fit.c * fit.c + fit.d * fit.d)))
        return Refuse(status,
                      "the ground positions of the control points lie on one line, so they give the pixels no area");
    // A world file here always has a negative line 4 (ground Y falling as rows grow).
    if (fit.d >= 0.0)
        return Refuse(status,
                      "the control points put ground Y growing down the image (a scan turned a quarter turn or "
                      "more, or mirrored), which a world file with a negative line 4 cannot hold");
    return true;
}

ControlPointResidual ResidualOf(const Affine& fit, const ControlPoint& point)
{
    ControlPointResidual residual;
    residual.groundX = fit.x0 + fit.a * point.column + fit.b * point.row - point.groundX;
    residual.groundY = fit.y0 + fit.c * point.column + fit.d * point.row - point.groundY;
    residual.ground = std::hypot(residual.groundX, residual.groundY);
    const double area = fit.a * fit.d - fit.b * fit.c;
    residual.column = (fit.d * residual.groundX - fit.b * residual.groundY) / area;
    residual.row = (fit.a * residual.groundY - fit.c * residual.groundX) / area;
    residual.pixels = std::hypot(residual.column, residual.row);
    return residual;
}

// The fit of the enabled points whose sums are `sums`; `pair` holds them when there are
// exactly two (the two-point rule needs them in their order).
bool FitSums(ControlTransform transform, const Sums& sums, const ControlPoint* const pair[2], Affine& fit,
             Status* status)
{
    const TransformRow& row = RowOf(transform);
    const int count = static_cast<int>(std::lround(sums.n));
    if (count < row.minimumPoints)
        return Refuse(status, CFormat("the %s fit needs at least %d enabled control points, not %d", row.name,
                                      row.minimumPoints, count));
    if (transform == ControlTransform::kShiftScale && count == 2)
        return FitTwoPoints(*pair[0], *pair[1], fit, status);
    return FitLinear(transform, Centre(sums), fit, status);
}

double Rms(double sumOfSquares, int count) { return count > 0 ? std::sqrt(sumOfSquares / count) : 0.0; }

}  // namespace

const char* ControlTransformName(ControlTransform transform) { return RowOf(transform).name; }

bool ParseControlTransform(std::string_view name, ControlTransform& transform)
{
    for (const TransformRow& row : kTransforms)
        if (name == row.name) {
            transform = row.transform;
            return true;
        }
    return false;
}

int MinimumControlPoints(ControlTransform transform) { return RowOf(transform).minimumPoints; }

ControlPointFit FitControlPoints(const std::vector<ControlPoint>& points, ControlTransform transform, bool leaveOneOut)
{
    ControlPointFit result;
    result.transform = transform;
    std::vector<const ControlPoint*> enabled;
    for (const ControlPoint& point : points)
        if (point.enabled)
            enabled.push_back(&point);
    result.enabledPoints = static_cast<int>(enabled.size());

    Sums sums;
    for (const ControlPoint* point : enabled) {
        sums.refColumn += point->column / enabled.size();
        sums.refRow += point->row / enabled.size();
        sums.refX += point->groundX / enabled.size();
        sums.refY += point->groundY / enabled.size();
    }
    for (const ControlPoint* point : enabled)
        sums.add(*point, 1.0);
    const ControlPoint* pair[2] = {enabled.size() > 0 ? enabled[0] : nullptr,
                                   enabled.size() > 1 ? enabled[1] : nullptr};
    Affine fit;
    if (!FitSums(transform, sums, pair, fit, &result.status))
        return result;
    GeoReference& geo = result.geo;
    geo.pixelSizeX = fit.a;
    geo.rotationX = fit.b;
    geo.rotationY = fit.c;
    geo.pixelSizeY = -fit.d;
    geo.originX = fit.x0;
    geo.originY = fit.y0;

    double groundSquares = 0.0, pixelSquares = 0.0, looGroundSquares = 0.0, looPixelSquares = 0.0;
    result.points.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const ControlPoint& point = points[i];
        ControlPointFitResult& out = result.points[i];
        out.residual = ResidualOf(fit, point);
        if (!point.enabled) {
            out.hasLeaveOneOut = true;
            out.leaveOneOut = out.residual;
            continue;
        }
        groundSquares += out.residual.ground * out.residual.ground;
        pixelSquares += out.residual.pixels * out.residual.pixels;
        if (!leaveOneOut)
            continue;
        Sums others = sums;
        others.add(point, -1.0);
        const ControlPoint* otherPair[2] = {nullptr, nullptr};
        if (enabled.size() == 3) {
            size_t k = 0;
            for (const ControlPoint* other : enabled)
                if (other != &point)
                    otherPair[k++] = other;
        }
        Affine without;
        if (!FitSums(transform, others, otherPair, without, nullptr))
            continue;
        out.hasLeaveOneOut = true;
        out.leaveOneOut = ResidualOf(without, point);
        ++result.leaveOneOutPoints;
        looGroundSquares += out.leaveOneOut.ground * out.leaveOneOut.ground;
        looPixelSquares += out.leaveOneOut.pixels * out.leaveOneOut.pixels;
    }
    result.rmsGround = Rms(groundSquares, result.enabledPoints);
    result.rmsPixels = Rms(pixelSquares, result.enabledPoints);
    result.leaveOneOutRmsGround = Rms(looGroundSquares, result.leaveOneOutPoints);
    result.leaveOneOutRmsPixels = Rms(looPixelSquares, result.leaveOneOutPoints);
    return result;
}

bool PixelOfGround(const GeoReference& geo, double groundX, double groundY, double& column, double& row)
{
    // X - x0 = sx c + rx r, Y - y0 = ry c - sy r, solved for (c, r).
    const double area = -geo.pixelSizeX * geo.pixelSizeY - geo.rotationX * geo.rotationY;
    if (area == 0.0 || !std::isfinite(area))
        return false;
    const double dx = groundX - geo.originX, dy = groundY - geo.originY;
    column = (-geo.pixelSizeY * dx - geo.rotationX * dy) / area;
    row = (geo.pixelSizeX * dy - geo.rotationY * dx) / area;
    return std::isfinite(column) && std::isfinite(row);
}
