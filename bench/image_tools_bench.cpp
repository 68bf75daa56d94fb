// Measures Change Resolution 1/2 and a 4000 x 4000 crop of a large image through the
// window's dialogs (the code path a user's Process Image and Save Cropped Image As
// take: the dialog's worker writing the image already open) beside tilvane-cli convert
// --reduce 2 / --crop on the same file in the same run, and prints the times and their
// ratio. It only prints figures.
//
//   image_tools_bench IMAGE TILVANE-CLI [OUT-FOLDER]
//
// Run it on the offscreen platform (bench/image_tools_bench.sh does, after writing a
// 16000 x 16000 photo-like GeoTIFF).
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "app/user_interaction.h"
#include "geo/image_loader.h"
#include "ui/change_resolution_dialog.h"
#include "ui/clip_selection_dialog.h"
#include "ui/view_math.h"

namespace {

// Answers the save-file dialog with a fixed name and every message box with OK.
class BenchInteraction : public UserInteraction {
public:
    QString answer;
    QString openFileName(const QString&, const QString&) override { return {}; }
    QString saveFileName(const QString&, const QString&, const QString&, QString&) override { return answer; }
    QMessageBox::StandardButton message(const QString& text, const QString&, QMessageBox::Icon,
                                        QMessageBox::StandardButtons) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return QMessageBox::Ok;
    }
    int runDialog(QDialog& dialog) override { return dialog.exec(); }
    std::unique_ptr<CancellableWait> beginCancellableWait(const QString&) override { return nullptr; }
};

template <typename Dialog>
double WaitForDialog(Dialog& dialog, QElapsedTimer& timer)
{
    while (dialog.isProcessing())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return timer.nsecsElapsed() / 1e9;
}

double RunCli(const QString& cli, const QStringList& args)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(cli, args);
    process.waitForFinished(-1);
    if (process.exitCode() != 0)
        std::fprintf(stderr, "tilvane-cli failed: %s\n", process.readAllStandardError().constData());
    return timer.nsecsElapsed() / 1e9;
}

void PrintRow(const char* name, double dialog, double cli)
{
    std::printf("%-28s dialog %7.3f s   tilvane-cli %7.3f s   ratio %.2f\n", name, dialog, cli, dialog / cli);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: image_tools_bench IMAGE TILVANE-CLI [OUT-FOLDER]\n");
        return 2;
    }
    const std::string imagePath = argv[1];
    const QString cli = QString::fromLocal8Bit(argv[2]);
    QTemporaryDir scratch;
    const QString out = argc > 3 ? QString::fromLocal8Bit(argv[3]) : scratch.path();

    LoadedImage loaded = LoadImageFile(imagePath);
    if (!loaded.source || !loaded.source->wholeImage()) {
        std::fprintf(stderr, "cannot load %s: %s\n", imagePath.c_str(), loaded.status.message().c_str());
        return 1;
    }
    const CRasterImage& image = *loaded.source->wholeImage();
    std::printf("image %s: %u x %u\n", imagePath.c_str(), image.width, image.height);
    BenchInteraction interaction;

    // Change Resolution 1/2: Save New Image As, then Process Image.
    {
        const QString target = out + "/dialog_reduced.tif";
        interaction.answer = target;
        ChangeResolutionDialog dialog(
            interaction, [&](const std::string&) { return interaction.answer.toStdString(); },
            MemoryPixels(image, true), imagePath);
        dialog.divisorBox()->setCurrentIndex(1);
        dialog.saveAsButton()->click();
        QElapsedTimer timer;
        timer.start();
        dialog.processButton()->click();
        const double dialogSeconds = WaitForDialog(dialog, timer);
        const double cliSeconds = RunCli(cli, {"convert", QString::fromStdString(imagePath), out + "/cli_reduced.tif",
                                               "--reduce", "2", "--world-file"});
        PrintRow("change resolution 1/2", dialogSeconds, cliSeconds);
    }

    // A 4000 x 4000 crop from the middle: Save Cropped Image As writes it.
    {
        const uint32_t side = std::min<uint32_t>(4000, std::min(image.width, image.height));
        const int left = static_cast<int>((image.width - side) / 2);
        const int top = static_cast<int>((image.height - side) / 2);
        CropSelection selection = ComputeCropSelection(left, top, left + side, top + side, 1.0, image.width,
                                                       image.height, image.geo, image.geo);
        selection.outputPath = imagePath;
        interaction.answer = out + "/dialog_crop.tif";
        ClipSelectionDialog dialog(
            interaction, [&](const std::string&) { return interaction.answer.toStdString(); }, selection,
            MemoryPixels(image, true));
        QElapsedTimer timer;
        timer.start();
        dialog.saveAsButton()->click();
        const double dialogSeconds = WaitForDialog(dialog, timer);
        const QString crop = QStringLiteral("%1,%2,%3,%3").arg(left).arg(top).arg(side);
        const double cliSeconds = RunCli(
            cli, {"convert", QString::fromStdString(imagePath), out + "/cli_crop.tif", "--crop", crop, "--world-file"});
        PrintRow("crop 4000 x 4000", dialogSeconds, cliSeconds);
    }
    return 0;
}
