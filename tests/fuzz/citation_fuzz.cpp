// Fuzzes the GeoTIFF citation walk and the coordinate text functions with arbitrary
// text: control bytes, non-ASCII bytes, huge numbers and odd token orders.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "geo/coordinate_text.h"
#include "geo/geotiff_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    GeoReference geo;
    ParseUtmCitation(text, geo);

    // The first bytes double as a separator set and as two coordinates.
    if (size >= 4)
        Tokenizer(text.substr(4), text.substr(0, 4));
    if (size >= 16) {
        double latitude = 0, longitude = 0;
        std::memcpy(&latitude, data, sizeof latitude);
        std::memcpy(&longitude, data + 8, sizeof longitude);
        FormatGeographicPosition(latitude, longitude);
    }
    IsIntegerText(text);
    StartsWith(text, "WGS84");
    return 0;
}
