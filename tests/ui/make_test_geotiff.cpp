// Writes a GeoTIFF with the shared test pattern and a UTM citation, for the smoke test
// of the desktop application: make_test_geotiff OUT.tif [WIDTH HEIGHT].
#include <cstdio>
#include <string>

#include "base/c_format.h"
#include "geotiff_fixture.h"

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: make_test_geotiff OUT.tif [WIDTH HEIGHT]\n");
        return 2;
    }
    const int width = argc == 4 ? ParseLeadingInteger(argv[2]) : 1200;
    const int height = argc == 4 ? ParseLeadingInteger(argv[3]) : 900;
    if (width <= 0 || height <= 0 || width > 20000 || height > 20000) {
        std::fprintf(stderr, "make_test_geotiff: width and height must be 1 to 20000\n");
        return 2;
    }
    if (!WriteTestGeoTiff(argv[1], static_cast<uint32_t>(width), static_cast<uint32_t>(height), {},
                          "WGS 84 / UTM zone 17N", {500000.0, 4500000.0}, {0.5, 0.5})) {
        std::fprintf(stderr, "make_test_geotiff: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
