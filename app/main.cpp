// The desktop application: one document, one main window with its view. A file named
// on the command line is opened before the window is shown: an image as Open Image
// File would, an ".idb" file as Open Image Database would, anything else as a saved
// document. --screenshot FILE captures the window after its first paint and quits.
#include <QApplication>
#include <QCommandLineParser>
#include <QSettings>
#include <QTimer>

#include <algorithm>

#include "app/tiff_doc.h"
#include "app/tiff_frame.h"
#include "app/user_interaction.h"
#include "resources/artwork.h"
#include "app/tiff_view.h"
#include "raster/decoded_region_source.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The per-user settings area; the application stores nothing of its own there.
    QApplication::setOrganizationName(QStringLiteral("ImageViewerSettings"));
    QApplication::setApplicationName(QStringLiteral("Tilvane"));
    QApplication::setApplicationVersion(QStringLiteral("2.5"));
    QApplication::setWindowIcon(ApplicationIcon());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Tilvane: geo-referenced raster images and image sets"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QCoreApplication::translate("main", "Save a picture of the window after it is first painted, then quit."),
        QCoreApplication::translate("main", "file"));
    parser.addOption(screenshot);
    parser.addPositionalArgument(QCoreApplication::translate("main", "file"),
                                 QCoreApplication::translate("main", "Image, image database or document to open."),
                                 QCoreApplication::translate("main", "[file]"));
    parser.process(app);

    QtUserInteraction interaction;
    TIFFDoc document(interaction);
    TIFFFrame frame(document, interaction);
    interaction.setParent(&frame);

    // Read-only settings: how much memory the view's blocks may take, and above what
    // size an image is read from its file by region instead of being loaded whole.
    // A value that is not a number keeps the default.
    const QSettings settings;
    const auto setting = [&settings](const char* key, qlonglong fallback) {
        bool ok = false;
        const qlonglong value = settings.value(QLatin1String(key), fallback).toLongLong(&ok);
        return ok ? value : fallback;
    };
    const qlonglong cacheMegabytes = setting("display/cacheMegabytes", 192);
    const qlonglong wholeMegabytes = setting("display/wholeImageMegabytes", 64);
    frame.view()->setDisplayCacheBytes(static_cast<size_t>(std::clamp<qlonglong>(cacheMegabytes, 16, 1 << 16)) << 20);
    // Files without a region reader are decoded once into a cache folder; what a
    // process that ended left there goes first.
    const std::string decodeCache = DefaultDecodeCacheFolder();
    if (!decodeCache.empty()) {
        RemoveAbandonedDecodeCaches(decodeCache);
        document.setDecodeCacheFolder(decodeCache);
    }
    document.setWholeImageLimit(static_cast<uint64_t>(std::clamp<qlonglong>(wholeMegabytes, 0, 1 << 20)) << 20);

    const QStringList files = parser.positionalArguments();
    // A file named on the command line is what the user came for: the start-up prompt
    // for an image database would only stand in the way.
    if (!files.isEmpty()) {
        frame.setStartupPromptEnabled(false);
        if (!document.openCommandLineFile(files.front().toStdString()))
            return 1;
    }

    const QString screenshotFile = parser.value(screenshot);
    if (!screenshotFile.isEmpty()) {
        frame.setStartupPromptEnabled(false);
        const auto capture = [&frame, screenshotFile] {
            // Let the rest of the window finish painting before it is captured.
            QTimer::singleShot(300, &frame, [&frame, screenshotFile] {
                const bool saved = frame.grab().save(screenshotFile);
                QApplication::exit(saved ? 0 : 1);
            });
        };
        // With an image, once its pixels are on screen rather than blocks still being read.
        if (!document.image().isOpen())
            QObject::connect(frame.view(), &TIFFView::firstPaint, &frame, capture);
        else
            QObject::connect(frame.view(), &TIFFView::imagePixelsShown, &frame, capture);
    }

    frame.show();
    return QApplication::exec();
}
