// Ground values as text; see ground_text.h.
#include "geo/ground_text.h"

#include <algorithm>
#include <cmath>

#include "base/c_format.h"

namespace {

// The fewest decimals with which a tenth of `pixelSize` is visible: the first d whose
// step 10^-d is no larger than it (a hair of slack, so 0.1 / 10 counts as 0.01).
int TenthOfPixelDecimals(double pixelSize)
{
    const double tenth = std::fabs(pixelSize) / 10.0;
    if (!(tenth > 0.0) || !std::isfinite(tenth))
        return 0;
    double step = 1.0;
    for (int decimals = 0; decimals < kMaxGroundDecimals; ++decimals, step /= 10.0)
        if (step <= tenth * (1.0 + 1e-9))
            return decimals;
    return kMaxGroundDecimals;
}

}  // namespace

std::string FormatGroundValue(double value, const GroundTextRule& rule)
{
    const int least =
        std::clamp(std::max(rule.minDecimals, TenthOfPixelDecimals(rule.pixelSize)), 0, kMaxGroundDecimals);
    if (!rule.exact)
        return CFormat("%.*f", least, value);
    // The fewest decimals that read back as the same number, so a value held exactly
    // with the least decimals is written as it always was ("0.50", "500000.00") and a
    // finer one keeps its digits ("0.075", "0.3048006096").
    for (int decimals = least; decimals < kMaxGroundDecimals; ++decimals) {
        std::string text = CFormat("%.*f", decimals, value);
        if (ParseLeadingNumber(text) == value)
            return text;
    }
    std::string text = CFormat("%.*f", kMaxGroundDecimals, value);
    const size_t point = text.find('.');
    if (point == std::string::npos)
        return text;  // inf, nan
    size_t end = text.size();
    while (end > point + 1 + static_cast<size_t>(least) && text[end - 1] == '0')
        --end;
    if (end == point + 1)
        --end;  // no decimals asked for: no point either
    text.resize(end);
    return text;
}

double GroundValueAsWritten(double value)
{
    return std::isfinite(value) ? ParseLeadingNumber(FormatGroundValue(value)) : value;
}

double GroundPixelSize(const GeoReference& geo)
{
    const double column = std::hypot(geo.pixelSizeX, geo.rotationY);
    const double row = std::hypot(geo.pixelSizeY, geo.rotationX);
    if (!(column > 0.0))
        return row > 0.0 ? row : 0.0;
    return row > 0.0 ? std::min(column, row) : column;
}
