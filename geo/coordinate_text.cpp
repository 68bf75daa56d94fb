// Coordinate text: the status bar's degrees-minutes-seconds form and the small text
// functions of the GeoTIFF citation reader. Pure functions, any thread.
#include "geo/coordinate_text.h"

#include <cmath>

#include "base/c_format.h"

namespace {

struct DegreesMinutesSeconds {
    int degrees = 0;
    int minutes = 0;
    double seconds = 0.0;
};

// Truncates without rounding: 59.95 seconds and more print as "60.0", never carried
// into the minutes, as the status bar has always shown them.
DegreesMinutesSeconds Split(double value)
{
    double magnitude = std::fabs(value);
    if (!std::isfinite(magnitude) || magnitude > 1.0e6)  // keeps the int conversions defined
        magnitude = 0.0;
    DegreesMinutesSeconds dms;
    dms.degrees = static_cast<int>(magnitude);
    const double minutes = (magnitude - dms.degrees) * 60.0;
    dms.minutes = static_cast<int>(minutes);
    dms.seconds = (minutes - dms.minutes) * 60.0;
    return dms;
}

}  // namespace

std::string FormatGeographicPosition(double latitude, double longitude)
{
    const DegreesMinutesSeconds lat = Split(latitude);
    const DegreesMinutesSeconds lon = Split(longitude);
    return CFormat("( %d-%.2d-%2.1f %c, %d-%.2d-%2.1f %c )", lat.degrees, lat.minutes, lat.seconds,
                   latitude >= 0 ? 'N' : 'S', lon.degrees, lon.minutes, lon.seconds, longitude >= 0 ? 'E' : 'W');
}

std::vector<std::string> Tokenizer(std::string_view text, std::string_view separators)
{
    std::vector<std::string> tokens;
    std::string current;
    for (char c : text) {
        // Bytes below 32 taken as signed: control characters and every non-ASCII byte
        // (a degree sign, UTF-8 sequences) separate tokens.
        const bool separator = static_cast<signed char>(c) < 32 || separators.find(c) != std::string_view::npos;
        if (separator) {
            if (!current.empty()) {
                tokens.push_back(std::move(current));
                current.clear();
            }
        } else {
            current += c;
        }
    }
    if (!current.empty())
        tokens.push_back(std::move(current));
    return tokens;
}

bool IsIntegerText(std::string_view token)
{
    if (token.empty())
        return false;
    if (token[0] != '-' && (token[0] < '0' || token[0] > '9'))
        return false;
    for (size_t i = 1; i < token.size(); ++i)
        if (token[i] < '0' || token[i] > '9')
            return false;
    return true;
}
