// Measures the image view on a large image: time to open it and paint it the first
// time, time of a zoom change, the median and worst time of 100 drag steps at 10%,
// 100% and 400%, and the peak resident memory against the size of the image buffer.
//
//   view_bench [image-file | set.idb]
//
// A set file is shown as the map of the set, as View Image Set as Map shows it.
// Without an argument a 16000 x 16000 uncompressed TIFF is written into a temporary
// folder (row by row, so generating it costs no image-sized buffer) and opened as a
// user would open it.
// Run it on the offscreen platform (bench/view_bench.sh does). Drag steps are real
// mouse-move events on the viewport; each repaints synchronously, as a drag does.
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/tiff_doc.h"
#include "app/user_interaction.h"
#include "printing_interaction.h"
#include "app/tiff_view.h"

namespace {

// The view with its paints counted and timed.
class TimedView : public TIFFView {
public:
    using TIFFView::TIFFView;
    int paints = 0;
    double lastPaintMs = 0.0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QElapsedTimer timer;
        timer.start();
        TIFFView::paintEvent(event);
        lastPaintMs = timer.nsecsElapsed() / 1e6;
        ++paints;
    }
};

void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An uncompressed RGB TIFF of smooth gradients with some grain, written one row at a
// time: the pixel strips first, then the directory and its arrays.
bool WriteSyntheticTiff(const std::string& path, uint32_t width, uint32_t height)
{
    constexpr uint32_t kRowsPerStrip = 16;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 3;
    const uint64_t pixelBytes = rowBytes * height;
    const uint32_t strips = (height + kRowsPerStrip - 1) / kRowsPerStrip;
    if (pixelBytes + 4096 + 8ull * strips > UINT32_MAX)
        return false;

    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file)
        return false;
    const uint32_t directoryOffset = static_cast<uint32_t>(8 + pixelBytes);
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0};
    PutLittleEndian(bytes, directoryOffset, 4);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return false;

    std::vector<uint8_t> row(rowBytes);
    uint32_t noise = 1;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const uint32_t grain = noise >> 28;
            row[x * 3 + 0] = static_cast<uint8_t>(((x ^ y) >> 4) + grain);
            row[x * 3 + 1] = static_cast<uint8_t>((y >> 6) + grain);
            row[x * 3 + 2] = static_cast<uint8_t>((x >> 6) + grain);
        }
        if (std::fwrite(row.data(), 1, row.size(), file.get()) != row.size())
            return false;
    }

    constexpr uint16_t kEntries = 10;
    const uint32_t bitsOffset = directoryOffset + 2 + kEntries * 12 + 4;
    const uint32_t offsetsOffset = bitsOffset + 6;
    const uint32_t countsOffset = offsetsOffset + 4 * strips;
    bytes.clear();
    PutLittleEndian(bytes, kEntries, 2);
    const auto entry = [&bytes](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        PutLittleEndian(bytes, tag, 2);
        PutLittleEndian(bytes, type, 2);
        PutLittleEndian(bytes, count, 4);
        PutLittleEndian(bytes, value, 4);
    };
    constexpr uint16_t kShort = 3;
    constexpr uint16_t kLong = 4;
    entry(256, kLong, 1, width);  // ImageWidth
    entry(257, kLong, 1, height);  // ImageLength
    entry(258, kShort, 3, bitsOffset);  // BitsPerSample 8, 8, 8
    entry(259, kShort, 1, 1);  // Compression: none
    entry(262, kShort, 1, 2);  // PhotometricInterpretation: RGB
    entry(273, kLong, strips, offsetsOffset);  // StripOffsets
    entry(277, kShort, 1, 3);  // SamplesPerPixel
    entry(278, kLong, 1, kRowsPerStrip);  // RowsPerStrip
    entry(279, kLong, strips, countsOffset);  // StripByteCounts
    entry(284, kShort, 1, 1);  // PlanarConfiguration: chunky
    PutLittleEndian(bytes, 0, 4);  // no next directory
    for (int i = 0; i < 3; ++i)
        PutLittleEndian(bytes, 8, 2);
    for (uint32_t s = 0; s < strips; ++s)
        PutLittleEndian(bytes, static_cast<uint32_t>(8 + rowBytes * kRowsPerStrip * s), 4);
    for (uint32_t s = 0; s < strips; ++s) {
        const uint32_t rows = std::min(kRowsPerStrip, height - s * kRowsPerStrip);
        PutLittleEndian(bytes, static_cast<uint32_t>(rowBytes * rows), 4);
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

double CurrentRssMiB()
{
    long pages = 0;
    long resident = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> statm(std::fopen("/proc/self/statm", "r"), &std::fclose);
    if (!statm || std::fscanf(statm.get(), "%ld %ld", &pages, &resident) != 2)
        return 0.0;
    return resident * (sysconf(_SC_PAGESIZE) / 1024.0) / 1024.0;
}

double PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint point, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(point), target->mapToGlobal(QPointF(point)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void PanSteps(TimedView& view, double zoom)
{
    view.setZoom(zoom);
    const PixelSize display = view.displaySize();
    const QSize client = view.viewport()->size();
    // Start in the middle of the room there is to drag in, then go back and forth.
    view.scrollToPosition(
        {std::max(0, (display.width - client.width()) / 2), std::max(0, (display.height - client.height()) / 2)});
    QApplication::processEvents();

    QWidget* viewport = view.viewport();
    QPoint mouse(client.width() / 2, client.height() / 2);
    SendMouse(viewport, QEvent::MouseButtonPress, mouse, Qt::LeftButton);
    std::vector<double> steps;
    std::vector<double> paints;
    const int paintsBefore = view.paints;
    const QPoint start = view.scrollPosition();
    for (int i = 0; i < 100; ++i) {
        const int direction = (i / 10) % 2 == 0 ? 1 : -1;
        mouse += QPoint(12 * direction, 8 * direction);
        QElapsedTimer timer;
        timer.start();
        SendMouse(viewport, QEvent::MouseMove, mouse, Qt::LeftButton);
        steps.push_back(timer.nsecsElapsed() / 1e6);
        paints.push_back(view.lastPaintMs);
    }
    SendMouse(viewport, QEvent::MouseButtonRelease, mouse, Qt::NoButton);
    std::sort(steps.begin(), steps.end());
    std::sort(paints.begin(), paints.end());
    std::printf(
        "pan %4.0f%%  display %6d x %-6d  step median %6.2f ms, worst %6.2f ms;"
        " paint median %5.2f ms, worst %5.2f ms  (%d repaints, scroll from %d,%d)\n",
        zoom * 100, display.width, display.height, (steps[49] + steps[50]) / 2, steps.back(),
        (paints[49] + paints[50]) / 2, paints.back(), view.paints - paintsBefore, start.x(), start.y());
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir scratch;
    std::string path;
    if (argc > 1) {
        path = argv[1];
    } else {
        path = scratch.filePath(QStringLiteral("bench_16000.tif")).toStdString();
        QElapsedTimer timer;
        timer.start();
        if (!WriteSyntheticTiff(path, 16000, 16000)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("generated %s in %.0f ms\n", path.c_str(), timer.nsecsElapsed() / 1e6);
    }

    PrintingInteraction interaction;
    TIFFDoc document(interaction);
    // WHOLE_IMAGE_MB chooses above what size the image is read by region (the window's
    // setting); 0 loads it whole as before.
    if (!qEnvironmentVariableIsEmpty("WHOLE_IMAGE_MB"))
        document.setWholeImageLimit(qEnvironmentVariableIntValue("WHOLE_IMAGE_MB") * uint64_t{1 << 20});
    TimedView view(&document);
    view.resize(1280, 800);
    bool pixelsShown = false;
    QObject::connect(&view, &TIFFView::imagePixelsShown, [&pixelsShown] { pixelsShown = true; });

    QElapsedTimer timer;
    timer.start();
    // An image set file is opened and shown as its map, as View Image Set as Map does.
    const bool set = path.size() > 4 && path.compare(path.size() - 4, 4, ".idb") == 0;
    if (set) {
        if (!document.openImageDatabase(path) || !document.onViewImageSetAsMap()) {
            std::fprintf(stderr, "cannot show %s as a map\n", path.c_str());
            return 1;
        }
    } else {
        document.openImageFile(path);
    }
    const double openMs = timer.nsecsElapsed() / 1e6;
    const OpenImage& image = document.image();
    if (!image.isOpen()) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    const double bufferMiB = 3.0 * image.width() * image.height() / (1024.0 * 1024.0);
    std::printf("image %u x %u (%s), pixels %.0f MiB, opened in %.0f ms; RSS now %.0f MiB, peak so far %.0f MiB\n",
                image.width(), image.height(), image.readByRegion() ? "read by region" : "held whole", bufferMiB,
                openMs, CurrentRssMiB(), PeakRssMiB());

    timer.restart();
    view.show();
    while (view.paints == 0 && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("first paint: %.2f ms after show (the paint itself %.2f ms); %.0f ms from open\n",
                timer.nsecsElapsed() / 1e6, view.lastPaintMs, openMs + timer.nsecsElapsed() / 1e6);
    while (!pixelsShown && timer.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("first pixels: %.0f ms from open\n", openMs + timer.nsecsElapsed() / 1e6);
    QApplication::processEvents();
    std::printf("viewport %d x %d\n", view.viewport()->width(), view.viewport()->height());

    timer.restart();
    view.setZoom(0.5);
    std::printf("zoom change 100%% -> 50%%: %.2f ms\n", timer.nsecsElapsed() / 1e6);
    timer.restart();
    view.setZoom(4.0);
    std::printf("zoom change 50%% -> 400%%: %.2f ms\n", timer.nsecsElapsed() / 1e6);

    // Zoom to fit: something is painted at once; then the time until the whole picture
    // is drawn from its own pixels.
    timer.restart();
    pixelsShown = false;
    view.setZoom(view.fitZoomFactor());
    const double fitPaintMs = timer.nsecsElapsed() / 1e6;
    if (const DisplayCache* cache = view.displayCache()) {
        while (timer.elapsed() < 600000) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            view.viewport()->repaint();
            if (cache->blocksPending() == 0) {
                QApplication::processEvents();
                if (cache->blocksPending() == 0)
                    break;
            }
        }
    }
    std::printf("zoom to fit (%.3f): painted in %.2f ms, whole picture in %.0f ms\n", view.zoomFactor(), fitPaintMs,
                timer.nsecsElapsed() / 1e6);

    for (const double zoom : {0.1, 1.0, 4.0})
        PanSteps(view, zoom);

    const double peak = PeakRssMiB();
    std::printf("RSS after the drags %.0f MiB\n", CurrentRssMiB());
    std::printf("peak RSS %.0f MiB = %.3f x the image buffer (%.0f MiB)\n", peak, peak / bufferMiB, bufferMiB);
    return 0;
}
