// How much the coordinate-system lookup adds to opening an image: for each image
// given, the time of the whole load (pixels, placement and the coordinate system from
// the GeoKeys or the ".prj"), of the ".prj" read alone, of building the conversion to
// latitude/longitude (the view builds it when the pointer first needs it, not when
// the image opens), and of the description `info`, writers and sets ask for; first
// in this process (PROJ opens its database then) and as the mean of later runs.
// Prints figures only; nothing is judged here.
#include <chrono>
#include <cstdio>
#include <string>

#include "geo/crs.h"
#include "geo/image_loader.h"
#include "geo/projection.h"

namespace {

double Milliseconds(const std::chrono::steady_clock::duration& d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

template <typename F>
void Time(const char* what, const std::string& file, int runs, F&& step)
{
    auto start = std::chrono::steady_clock::now();
    step();
    const double first = Milliseconds(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        step();
    const double mean = Milliseconds(std::chrono::steady_clock::now() - start) / runs;
    std::printf("%-28s %-22s first %8.2f ms   mean %8.2f ms\n", file.substr(file.rfind('/') + 1).c_str(), what, first,
                mean);
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        GeoReference geo;
        Time("load (with CRS)", path, runs, [&] { geo = LoadImageFile(path).geo; });
        Time("CRS from the .prj", path, runs, [&] {
            GeoReference fresh;
            LookUpPrjFile(path, fresh);
        });
        Time("conversion to lat/lon", path, runs, [&] { CreateGeoReferenceProjection(geo); });
        Time("description (info, sets)", path, runs, [&] { DescribeCrs(geo.crs); });
    }
    return 0;
}
