// Measures the image-set window against the command line:
//  1. Adding one large image (16000 x 16000 by default) through the Add Image to Image
//     Set dialog, against `tilvane-cli tile` on the same file into another set, both in
//     this run; and the longest gap between two turns of the window's event loop during
//     the dialog's run (the window repaints at each turn).
//  2. The Image Set View's time to show a set of 500 images and 50,000 sub-images, to
//     select an image, and to scroll its sub-image list from top to bottom.
//
//   image_set_bench CLI-PATH [side]
//
// Prints figures only. Run it on the offscreen platform (bench/image_set_bench.sh does).
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "geo/image_loader.h"
#include "raster/bmp_file.h"
#include "imageset/open_set.h"
#include "ui/add_image_to_set_dialog.h"
#include "ui/image_set_view_dialog.h"

namespace {

double Seconds(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e9; }

// Creates the test image in memory, writes it as a BMP and puts a world file beside it; returns
// false as soon as one of these fails. At the default side the picture alone is 16000 x 16000 x 3
// = 768,000,000 bytes.
bool WriteSource(const std::string& path, uint32_t side)
{
    CRasterImage image;
    if (!image.Create(side, side, 24))
        return false;
    for (uint32_t y = 0; y < side; ++y) {
        uint8_t* row = image.pictureRow(y);
        for (uint32_t x = 0; x < side; ++x) {
            // The casts keep the low 8 bits, so the pattern repeats instead of overflowing: at x =
            // 300, y = 5 this byte is 297 - 256 = 41. The other two bytes change every 16 rows or
            // columns.
            row[x * 3] = static_cast<uint8_t>(x ^ y);
            row[x * 3 + 1] = static_cast<uint8_t>(y >> 4);
            row[x * 3 + 2] = static_cast<uint8_t>(x >> 4);
        }
    }
    if (!WriteBmpFile(path, image))
        return false;
    // Cuts exactly four characters, so `path` must end in a dot and three letters: "source.bmp"
    // gives "source.bpw".
    std::FILE* world = std::fopen((path.substr(0, path.size() - 4) + ".bpw").c_str(), "w");
    if (!world)
        return false;
    // World file order: x pixel size, two rotation terms, y pixel size (negative because rows run
    // south), then x and y of the centre of the upper-left pixel.
    std::fputs("0.5\n0\n0\n-0.5\n500000\n4000000\n", world);
    std::fclose(world);
    return true;
}

// Each side adds to a set in its own folder, so neither finds the other's tiles. A failed
// preparation step prints its reason and returns without figures.
void BenchAddImage(const std::string& cli, uint32_t side, const QString& folder)
{
    const std::string source = (folder + "/source.bmp").toStdString();
    if (!WriteSource(source, side)) {
        std::printf("cannot write the %u x %u source image\n", side, side);
        return;
    }
    QElapsedTimer timer;
    timer.start();
    const std::string command =
        cli + " tile --set " + (folder + "/cli/set.idb").toStdString() + " " + source + " >/dev/null 2>&1";
    const int cliExit = std::system(command.c_str());
    const double cliSeconds = Seconds(timer);

    timer.restart();
    LoadedImage loaded = LoadImageFile(source);
    const double loadSeconds = Seconds(timer);
    const CRasterImage* image = loaded.source ? loaded.source->wholeImage() : nullptr;
    if (!image || !image->bits) {
        std::printf("cannot load the source image\n");
        return;
    }
    OpenImageSet set;
    if (!set.open((folder + "/window/set.idb").toStdString(), MissingSetFile::CreateNow)) {
        std::printf("cannot open the window's set\n");
        return;
    }
    AddImageToSetDialog dialog(MemoryPixels(*image, true), source, set);
    dialog.setEndPause(0);
    dialog.show();
    qint64 longestGap = 0;
    QElapsedTimer gap;
    QTimer tick;
    tick.setInterval(5);
    // Each tick takes the time since the tick before. A free loop gives about 5 ms; a loop held
    // for 120 ms delivers its tick late and records about that much.
    QObject::connect(&tick, &QTimer::timeout, [&] { longestGap = std::max(longestGap, gap.restart()); });
    timer.restart();
    gap.start();
    tick.start();
    // Queued, so that processing starts inside the event loop of exec(), where the ticks are
    // delivered too.
    QMetaObject::invokeMethod(&dialog, &AddImageToSetDialog::processImage, Qt::QueuedConnection);
    dialog.exec();
    const double dialogSeconds = Seconds(timer);
    // The window's load time counts in the ratio because the command also has to read the file: 1
    // s + 9 s against 8 s prints 1.250.
    std::printf(
        "add image %u x %u: tilvane-cli tile %.2f s (exit %d); window load %.2f s + dialog %.2f s = %.2f s, "
        "ratio %.3f; longest event-loop gap %lld ms\n",
        side, side, cliSeconds, cliExit, loadSeconds, dialogSeconds, loadSeconds + dialogSeconds,
        (loadSeconds + dialogSeconds) / cliSeconds, static_cast<long long>(longestGap));
}

void BenchImageSetView()
{
    ImageSetLists lists;
    for (int i = 0; i < 500; ++i) {
        auto image = std::make_shared<CSIMLib>();
        image->fileName = "photo" + std::to_string(i) + ".tif";
        image->filePath = "/photos";
        image->width = 10000;
        image->height = 10000;
        image->pixelSize = 0.5;
        // Images span 10000 x 0.5 = 5000 units, so a grid of 25 columns places them edge to edge:
        // image 27 is in column 2, row 1, at 510000, 4005000.
        image->insertionX = 500000.0 + (i % 25) * 5000.0;
        image->insertionY = 4000000.0 + (i / 25) * 5000.0;
        image->subImageCount = 100;
        lists.images.push_back(image);
        for (int k = 0; k < 100; ++k) {
            auto tile = std::make_shared<CIMLib>();
            // Names count rows and columns from 1: k = 37 is "r4c8", placed 3500 right of and 1500
            // below the image's insertion point.
            tile->fileName = "photo" + std::to_string(i) + "r" + std::to_string(k / 10 + 1) + "c" +
                             std::to_string(k % 10 + 1) + ".jpg";
            tile->filePath = "/sets";
            tile->width = tile->height = 1000;
            tile->pixelSize = 0.5;
            tile->insertionX = image->insertionX + (k % 10) * 500.0;
            tile->insertionY = image->insertionY - (k / 10) * 500.0;
            lists.subImages.push_back(tile);
        }
    }
    QElapsedTimer timer;
    timer.start();
    ImageSetViewDialog dialog(lists);
    dialog.show();
    // show() leaves painting to the event loop, so pending events are handled before the clock is
    // read.
    QApplication::processEvents();
    const double openMs = Seconds(timer) * 1000;
    timer.restart();
    dialog.imageList()->setCurrentIndex(dialog.imageList()->model()->index(499, 0));
    QApplication::processEvents();
    const double selectMs = Seconds(timer) * 1000;
    QScrollBar* bar = dialog.imageList()->verticalScrollBar();
    double worstStepMs = 0;
    // The step is at least 1; a step of 0 would never end the loop.
    for (int value = bar->minimum(); value <= bar->maximum(); value += std::max(1, bar->singleStep())) {
        timer.restart();
        bar->setValue(value);
        // repaint() draws at once, which puts the drawing inside the measured time.
        dialog.imageList()->viewport()->repaint();
        worstStepMs = std::max(worstStepMs, Seconds(timer) * 1000);
    }
    std::printf(
        "image set view, 500 images / 50000 sub-images: shown in %.1f ms, image selected in %.1f ms, "
        "worst scroll step %.2f ms\n",
        openMs, selectMs, worstStepMs);
}

}  // namespace

int main(int argc, char** argv)
{
    // QApplication removes the options it knows, such as -platform, from argv, so the arguments
    // are counted after it.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: image_set_bench CLI-PATH [side]\n");
        return 2;
    }
    const uint32_t side = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 16000;
    // The folder is deleted with its contents when main returns.
    QTemporaryDir dir;
    BenchImageSetView();
    BenchAddImage(argv[1], side, dir.path());
    return 0;
}
