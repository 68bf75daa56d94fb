// Measures the window's outputs of an image read by region, after a brightness change,
// beside the command line on the same file in the same run:
//  1. Save Image File (the document's pixels written through their edited bands, as
//     the window's worker writes them) against `tilvane-cli convert IMAGE out.tif`;
//  2. Add Image to Image Set (the open set adding the edited bands, as the dialog's
//     worker does) against `tilvane-cli tile --set`.
// Prints the times, their ratio and the peak memory of this process.
//
//   large_outputs_bench IMAGE TILVANE-CLI
//
// Run it on the offscreen platform (bench/large_outputs_bench.sh does).
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/tiff_doc.h"
#include "app/user_interaction.h"
#include "printing_interaction.h"
#include "imageset/open_set.h"
#include "ui/image_output.h"

namespace {

double Seconds(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e9; }

double RunSeconds(const std::string& command)
{
    QElapsedTimer timer;
    timer.start();
    const int code = std::system(command.c_str());
    if (code != 0)
        std::printf("  (%s: exit %d)\n", command.c_str(), code);
    return Seconds(timer);
}

double PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: large_outputs_bench IMAGE TILVANE-CLI\n");
        return 2;
    }
    const std::string image = argv[1];
    const std::string cli = argv[2];
    QTemporaryDir scratch;
    const std::string folder = scratch.path().toStdString();

    PrintingInteraction interaction;
    TIFFDoc document(interaction);
    document.openImageFile(image);
    ImagePixels pixels = document.currentPixels();
    if (pixels.empty()) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return 1;
    }
    std::printf("image %u x %u, %s\n", pixels.width(), pixels.height(),
                document.image().readByRegion() ? "read by region" : "held whole");
    if (!qEnvironmentVariableIsSet("NO_EDITS"))
        pixels.edits.addBrightness(20);

    QElapsedTimer timer;
    timer.start();
    ImageOutput output;
    output.path = folder + "/saved.tif";
    const ConvertImageResult saved = WriteImagePixels(pixels, pixels.geoReferenced, output);
    const double saveSeconds = Seconds(timer);
    if (!saved.status.ok())
        std::printf("  (save: %s)\n", saved.status.message().c_str());
    const double convertSeconds = RunSeconds(cli + " convert " + image + " " + folder + "/converted.tif >/dev/null");
    std::printf("save after brightness %.2f s, tilvane-cli convert %.2f s: %.2f x (goal <= 1.1)\n", saveSeconds,
                convertSeconds, saveSeconds / convertSeconds);

    OpenImageSet set;
    if (!set.open(folder + "/window/set.idb", MissingSetFile::CreateNow)) {
        std::fprintf(stderr, "cannot make the set\n");
        return 1;
    }
    timer.restart();
    std::unique_ptr<BandSource> bands = pixels.openBands();
    const ImageAddition added = set.addImage(*bands, pixels.geo, image, AddImageSettings(), {});
    const double addSeconds = Seconds(timer);
    if (!added.status.ok())
        std::printf("  (add: %s)\n", added.status.message().c_str());
    const double tileSeconds = RunSeconds(cli + " tile --set " + folder + "/cli/set.idb " + image + " >/dev/null");
    std::printf("add image to set %.2f s, tilvane-cli tile %.2f s: %.2f x (goal <= 1.15)\n", addSeconds, tileSeconds,
                addSeconds / tileSeconds);
    std::printf("peak RSS of the window's side %.0f MiB\n", PeakRssMiB());
    return 0;
}
