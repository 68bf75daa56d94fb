// The window on images too large to hold: the same files opened held whole (the whole
// image limit at 0) and read by region from their files (the limit at 1 byte) must look
// the same, take the same edits, and behave when the file changes or cannot be read.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include "app/command_ids.h"
#include "app/tiff_doc.h"
#include "app/tiff_view.h"
#include "raster/bmp_file.h"
#include "raster/jpeg_file.h"
#include "raster/raster_image.h"
#include "raster/tiff_file.h"
#include "ui/brightness_dialog.h"
#include "ui/save_progress_dialog.h"
#include "ui/image_output.h"
#include "ui/window_texts.h"

#include "codec_fixtures.h"
#include "edited_pixel.h"
#include "scripted_interaction.h"
#include "test_support.h"

namespace {

CRasterImage PatternImage(uint32_t width, uint32_t height)
{
    CRasterImage image;
    image.Create(width, height, 24);
    uint32_t state = 777u;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // Smooth enough for JPEG, with grain so a misplaced pixel shows.
            const uint32_t grain = state >> 29;
            image.SetPixel(x, y, ((x + grain) & 0xFF) | (((y * 2 + grain) & 0xFF) << 8) | (((x ^ y) & 0xFF) << 16));
        }
    return image;
}

// Another program rewrites `path` in place: the same size and inode, other bytes in its
// middle and a later modification time.
void OverwriteInPlace(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadWrite))
        qFatal("cannot open %s", path.c_str());
    QByteArray bytes = file.readAll();
    for (qsizetype i = bytes.size() / 4; i < bytes.size() / 2; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime).addSecs(10);
    if (!file.seek(0) || file.write(bytes) != bytes.size() || !file.flush() ||
        !file.setFileTime(modified, QFileDevice::FileModificationTime))
        qFatal("cannot rewrite %s", path.c_str());
}

// Entries of `folder`, hidden ones included.
QStringList EntriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The file a region source reads, rewritten by another program once the first
// rectangle has been read from it: a change that lands while an output is written.
class RewrittenAfterFirstRead : public RegionSource {
public:
    RewrittenAfterFirstRead(std::shared_ptr<RegionSource> source, std::string path)
        : m_source(std::move(source)), m_path(std::move(path))
    {
        m_width = m_source->width();
        m_height = m_source->height();
    }
    bool readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                    const CancelCheck& cancel) override
    {
        const bool read = m_source->readRegion(rect, step, out, status, cancel);
        if (!m_rewritten) {
            m_rewritten = true;
            OverwriteInPlace(m_path);
        }
        return read;
    }

private:
    std::shared_ptr<RegionSource> m_source;
    std::string m_path;
    bool m_rewritten = false;
};

// A document with its view, holding images whole or reading them by region.
struct Window {
    ScriptedInteraction interaction;
    std::unique_ptr<TIFFDoc> document;
    std::unique_ptr<TIFFView> view;

    Window(bool byRegion, const QString& cacheFolder = {})
    {
        document = std::make_unique<TIFFDoc>(interaction);
        document->setWholeImageLimit(byRegion ? 1 : 0);
        if (!cacheFolder.isEmpty())
            document->setDecodeCacheFolder(cacheFolder.toStdString());
        view = std::make_unique<TIFFView>(document.get());
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setFrameShape(QFrame::NoFrame);
        view->resize(300, 220);
        view->show();
    }
    QImage shown() const { return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    /// The image as printed on a page of `page` pixels.
    QImage printed(QSize page) const
    {
        QImage sheet(page, QImage::Format_RGB32);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        view->printPage(painter, page);
        return sheet;
    }
    /// Image Brightness with `offset` chosen in its dialog.
    void brighten(int offset)
    {
        interaction.dialogHandler = [offset](QDialog& dialog) {
            auto& brightness = static_cast<BrightnessDialog&>(dialog);
            brightness.edit()->clear();
            QTest::keyClicks(brightness.edit(), QString::number(offset));
            return int(QDialog::Accepted);
        };
        document->onImageBrightness();
        interaction.dialogHandler = {};
    }
};

// 0xFFRRGGBB of an image pixel, as the view shows it.
QRgb Shown(Colour colour) { return qRgb(colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF); }

}  // namespace

class LargeImageTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void drawnAsWhenHeldWhole_data();
    void drawnAsWhenHeldWhole();
    void oneCompressedStripIsDrawnAsWhenHeldWhole_data();
    void oneCompressedStripIsDrawnAsWhenHeldWhole();
    void editsAreRecordedAndDrawnAsWhenHeldWhole();
    void heldWholeAndReadByRegionDrawPrintAndSaveTheSameBytes();
    void eachEditIsUndoneAndRedoneOnBothKinds_data();
    void eachEditIsUndoneAndRedoneOnBothKinds();
    void fileChangedUnderTheImageIsSaidOnceAndNotWritten();
    void savingOverItsOwnFileIsRefused();
    void damagedStripIsDrawnBlackWithOneMessage();
    void closingDuringTheBackgroundDecodeRemovesItsCache();
    void unwritableDecodeCacheIsSaidAndNothingIsLoadedWhole();
    void fileCutDuringTheDecodeIsSaidOnce_data();
    void fileCutDuringTheDecodeIsSaidOnce();
    void saveOfAFileRewrittenMeanwhileIsRefused();
    void outputOfAFileRewrittenBetweenBandsIsRemoved();

private:
    std::string writeImage(const QString& name, const CRasterImage& image);
    // The file opened held whole and read by region at `zoom`, scrolled to `scroll`,
    // shows the same pixels and the same messages.
    void expectDrawnAsWhenHeldWhole(const std::string& path, double zoom, QPoint scroll);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void LargeImageTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void LargeImageTest::cleanup() { m_dir.reset(); }

std::string LargeImageTest::writeImage(const QString& name, const CRasterImage& image)
{
    const std::string path = m_dir->filePath(name).toStdString();
    bool written = false;
    if (name.endsWith(QStringLiteral(".bmp")))
        written = WriteBmpFile(path, image);
    else if (name.endsWith(QStringLiteral(".tif")))
        written = WriteTiffFile(path, image) > 0;
    else
        written = WriteJpegFile(path, image, 90) != 0;
    if (!written)
        qFatal("cannot write the test image %s", path.c_str());
    return path;
}

void LargeImageTest::drawnAsWhenHeldWhole_data()
{
    QTest::addColumn<QString>("name");  // a pattern written under this name
    QTest::addColumn<QString>("fixture");  // or this file of tests/fixtures, copied
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("scroll");
    QTest::newRow("BMP at 100%, scrolled") << "p.bmp" << QString() << 1.0 << QPoint(333, 291);
    QTest::newRow("TIFF at 67%") << "p.tif" << QString() << 0.67 << QPoint(0, 0);
    QTest::newRow("TIFF at 400%, the far corner") << "p.tif" << QString() << 4.0 << QPoint(100000, 100000);
    QTest::newRow("JPEG decoded once, 133%") << "p.jpg" << QString() << 1.33 << QPoint(517, 40);
    // Regression: a run-length BMP had no band reader and was loaded whole.
    QTest::newRow("RLE8 BMP, decoded once") << QString() << "bmp/win_pal8_rle.bmp" << 4.0 << QPoint(0, 0);
}

// From 67% up every pixel on screen comes from the file's own rows, exactly as when the
// image is held whole; the in-memory image is never made.
void LargeImageTest::drawnAsWhenHeldWhole()
{
    QFETCH(QString, name);
    QFETCH(QString, fixture);
    QFETCH(double, zoom);
    QFETCH(QPoint, scroll);
    std::string path;
    if (fixture.isEmpty()) {
        path = writeImage(name, PatternImage(700, 610));
    } else {
        const QString copy = m_dir->filePath(QFileInfo(fixture).fileName());
        QVERIFY(QFile::copy(QStringLiteral(TILVANE_SOURCE_DIR "/tests/fixtures/") + fixture, copy));
        path = copy.toStdString();
    }
    expectDrawnAsWhenHeldWhole(path, zoom, scroll);
}

void LargeImageTest::oneCompressedStripIsDrawnAsWhenHeldWhole_data()
{
    QTest::addColumn<int>("compression");
    QTest::newRow("LZW") << int{COMPRESSION_LZW};
    QTest::newRow("Deflate") << int{COMPRESSION_ADOBE_DEFLATE};
}

// Regression: an image in one compressed strip too large to buffer was read by region,
// which that strip does not allow, and drawn black.
void LargeImageTest::oneCompressedStripIsDrawnAsWhenHeldWhole()
{
    QFETCH(int, compression);
    // 69 MB of pixels: above the largest strip the TIFF reader decodes at once.
    const std::string path = m_dir->filePath(QStringLiteral("strip.tif")).toStdString();
    QVERIFY(WriteTiffFixture(path, 4800, 4800,
                             {.compression = static_cast<uint16_t>(compression), .rowsPerStrip = 4800},
                             [](uint32_t x, uint32_t y, int c) {
                                 return static_cast<uint8_t>(c == 0 ? x / 400 * 20 : c == 1 ? y / 400 * 20 : 0x80);
                             }));
    expectDrawnAsWhenHeldWhole(path, 1.0, QPoint(2350, 1950));
}

void LargeImageTest::expectDrawnAsWhenHeldWhole(const std::string& path, double zoom, QPoint scroll)
{
    Window whole(false);
    Window regions(true, m_dir->filePath(QStringLiteral("cache")));
    for (Window* window : {&whole, &regions}) {
        window->view->setZoom(zoom);
        window->document->openImageFile(path);
        window->view->scrollToPosition(scroll);
    }
    QVERIFY(whole.document->image().wholeImage());
    QVERIFY(regions.document->image().readByRegion());
    QCOMPARE(regions.document->image().width(), whole.document->image().width());
    QCOMPARE(regions.view->scrollPosition(), whole.view->scrollPosition());
    const QImage expected = whole.shown();
    QTRY_COMPARE_WITH_TIMEOUT(regions.shown(), expected, 20000);
    QCOMPARE(regions.interaction.messageTexts(), whole.interaction.messageTexts());
}

void LargeImageTest::editsAreRecordedAndDrawnAsWhenHeldWhole()
{
    const std::string path = writeImage(QStringLiteral("e.tif"), PatternImage(500, 400));
    Window whole(false);
    Window regions(true);
    for (Window* window : {&whole, &regions}) {
        window->document->openImageFile(path);
        window->interaction.dialogHandler = [](QDialog& dialog) {
            auto& brightness = static_cast<BrightnessDialog&>(dialog);
            brightness.edit()->clear();
            QTest::keyClicks(brightness.edit(), "70");
            return int(QDialog::Accepted);
        };
        window->document->onImageBrightness();
        window->document->onConvertToGreyscale();
    }
    QCOMPARE(regions.document->image().edits().edits().size(), size_t{2});
    QCOMPARE(whole.document->image().edits().edits().size(), size_t{2});
    const QImage expected = whole.shown();
    QTRY_COMPARE_WITH_TIMEOUT(regions.shown(), expected, 20000);
}

// The two kinds of image go one way: the same edited pixels on screen, on the page and
// in the file saved, byte for byte.
void LargeImageTest::heldWholeAndReadByRegionDrawPrintAndSaveTheSameBytes()
{
    const std::string path = writeImage(QStringLiteral("same.tif"), PatternImage(500, 400));
    Window whole(false);
    Window regions(true);
    for (Window* window : {&whole, &regions}) {
        window->document->openImageFile(path);
        window->brighten(30);
        window->document->onConvertToGreyscale();
    }
    QVERIFY(whole.document->image().wholeImage());
    QVERIFY(regions.document->image().readByRegion());

    const QImage expected = whole.shown();
    QTRY_COMPARE_WITH_TIMEOUT(regions.shown(), expected, 20000);
    CRasterImage edited = PatternImage(500, 400);
    edited.AdjustBrightness(30);
    edited.ConvertToGrey();
    QCOMPARE(expected.pixel(17, 23), Shown(edited.GetPixel(17, 23)));

    // A page twice the image's size, and one that reduces it to 60% (from 50% down, an
    // image read by region is drawn from its reduced blocks).
    for (const QSize page : {QSize(1000, 900), QSize(300, 250)}) {
        const QImage printed = whole.printed(page);
        QCOMPARE(regions.printed(page), printed);
        if (page.width() == 1000)
            QCOMPARE(printed.pixel(2 * 17, 2 * 23 + 1), Shown(edited.GetPixel(17, 23)));
    }

    QByteArray saved[2];
    int i = 0;
    for (Window* window : {&whole, &regions}) {
        const QString out = m_dir->filePath(QStringLiteral("saved%1.bmp").arg(i));
        window->interaction.saveAnswers.enqueue({out, {}});
        window->document->onSaveImageFile();
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        saved[i++] = file.readAll();
    }
    QVERIFY(!saved[0].isEmpty());
    QCOMPARE(saved[1], saved[0]);
    CRasterImage written;
    QVERIFY(ReadBmpFile(m_dir->filePath(QStringLiteral("saved0.bmp")).toStdString(), written));
    QCOMPARE(written.GetPixel(499, 399), edited.GetPixel(499, 399));
}

void LargeImageTest::eachEditIsUndoneAndRedoneOnBothKinds_data()
{
    QTest::addColumn<bool>("greyscale");  // the edit: greyscale, else brightness +60
    QTest::newRow("brightness") << false;
    QTest::newRow("greyscale") << true;
}

// Undo takes an edit back and Redo makes it again, on an image held whole and on one
// read by region alike: the pixels drawn and written follow, and so does the marker.
void LargeImageTest::eachEditIsUndoneAndRedoneOnBothKinds()
{
    QFETCH(bool, greyscale);
    const std::string path = writeImage(QStringLiteral("undo.tif"), PatternImage(400, 300));
    const CRasterImage original = PatternImage(400, 300);
    CRasterImage edited = original;
    if (greyscale)
        edited.ConvertToGrey();
    else
        edited.AdjustBrightness(60);
    CRasterImage twice = edited;
    twice.AdjustBrightness(-50);

    Window whole(false);
    Window regions(true);
    const auto edit = [greyscale](Window& window) {
        if (greyscale)
            window.document->onConvertToGreyscale();
        else
            window.brighten(60);
    };
    // Both windows show the same pixels, those of `expected` at (5, 7), and write them.
    const auto expectBoth = [&](const CRasterImage& expected, bool unsaved) {
        for (Window* window : {&whole, &regions}) {
            QCOMPARE(EditedPixel(*window->document, 5, 7), expected.GetPixel(5, 7));
            QCOMPARE(EditedPixel(*window->document, 399, 299), expected.GetPixel(399, 299));
            QCOMPARE(window->document->hasUnsavedEdits(), unsaved);
        }
        QCOMPARE(whole.shown().pixel(5, 7), Shown(expected.GetPixel(5, 7)));
        QTRY_COMPARE_WITH_TIMEOUT(regions.shown(), whole.shown(), 20000);
    };

    for (Window* window : {&whole, &regions}) {
        window->document->openImageFile(path);
        QVERIFY(!window->document->isCommandEnabled(CommandId::kUndo));
        QVERIFY(!window->document->isCommandEnabled(CommandId::kRedo));
        edit(*window);
        QVERIFY(window->document->isCommandEnabled(CommandId::kUndo));
        QVERIFY(!window->document->isCommandEnabled(CommandId::kRedo));
    }
    QVERIFY(regions.document->image().readByRegion());
    expectBoth(edited, true);

    for (Window* window : {&whole, &regions})
        window->document->onUndo();
    expectBoth(original, false);
    for (Window* window : {&whole, &regions}) {
        QVERIFY(!window->document->isCommandEnabled(CommandId::kUndo));
        QVERIFY(window->document->isCommandEnabled(CommandId::kRedo));
        window->document->onUndo();  // nothing left to undo: nothing changes
    }
    expectBoth(original, false);

    for (Window* window : {&whole, &regions})
        window->document->onRedo();
    expectBoth(edited, true);

    // A second edit on top, undone; an edit made after an undo leaves nothing to redo.
    for (Window* window : {&whole, &regions})
        window->brighten(-50);
    expectBoth(twice, true);
    for (Window* window : {&whole, &regions}) {
        window->document->onUndo();
        window->document->onUndo();
        edit(*window);
        QVERIFY(!window->document->isCommandEnabled(CommandId::kRedo));
    }
    expectBoth(edited, true);
}

// A file replaced while open keeps what is on screen, is said once, and nothing more
// is read or written from it.
void LargeImageTest::fileChangedUnderTheImageIsSaidOnceAndNotWritten()
{
    const std::string path = writeImage(QStringLiteral("c.bmp"), PatternImage(400, 300));
    Window regions(true);
    regions.document->openImageFile(path);
    const int messagesAtOpen = static_cast<int>(regions.interaction.messages.size());
    QTRY_VERIFY_WITH_TIMEOUT(regions.view->displayCache() && regions.view->displayCache()->blocksPending() == 0 &&
                                 regions.shown().pixel(5, 5) != QColor(0xC8, 0xC8, 0xC8).rgb(),
                             20000);
    const QImage before = regions.shown();

    // Another program writes a new file under the same name.
    const std::string other = writeImage(QStringLiteral("other.bmp"), PatternImage(200, 100));
    QVERIFY(QFile::remove(QString::fromStdString(path)));
    QVERIFY(QFile::rename(QString::fromStdString(other), QString::fromStdString(path)));
    regions.document->checkImageFile();
    regions.document->checkImageFile();
    QVERIFY(regions.document->imageFileChanged());
    QCOMPARE(regions.interaction.messages.size(), messagesAtOpen + 1);
    QVERIFY(regions.interaction.messages.last().text.contains(QStringLiteral("changed or removed")));
    QVERIFY(regions.view->displayCache()->frozen());
    QCOMPARE(regions.shown(), before);

    // Save is refused before its chooser: nothing is written from the changed file.
    regions.document->onSaveImageFile();
    QCOMPARE(regions.interaction.saveCalls.size(), 0);
    QCOMPARE(regions.interaction.messages.size(), messagesAtOpen + 2);
}

// The file an image is read from is never written while it is read.
void LargeImageTest::savingOverItsOwnFileIsRefused()
{
    const std::string path = writeImage(QStringLiteral("own.bmp"), PatternImage(300, 200));
    const QByteArray before = [&path] {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    Window regions(true);
    regions.document->openImageFile(path);
    regions.document->onConvertToGreyscale();
    const int messagesAtOpen = static_cast<int>(regions.interaction.messages.size());
    regions.interaction.saveAnswers.enqueue({QString::fromStdString(path), {}});
    regions.document->onSaveImageFile();
    QCOMPARE(regions.interaction.messages.size(), messagesAtOpen + 1);
    QVERIFY(regions.interaction.messages.last().text.contains(QStringLiteral("cannot be replaced")));
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void LargeImageTest::damagedStripIsDrawnBlackWithOneMessage()
{
    // A GDAL file whose middle strip was never written (offset and count 0).
    const QString fixture = QStringLiteral(TILVANE_SOURCE_DIR "/tests/fixtures/region/missing_strip.tif");
    const QString copy = m_dir->filePath(QStringLiteral("missing_strip.tif"));
    QVERIFY(QFile::copy(fixture, copy));
    Window regions(true);
    regions.view->setZoom(4.0);
    regions.document->openImageFile(copy.toStdString());
    QVERIFY(regions.document->image().readByRegion());
    const int messagesAtOpen = static_cast<int>(regions.interaction.messages.size());
    const int rows = static_cast<int>(regions.document->image().height()) * 4;
    for (int y = 0; y < rows; y += 100) {
        regions.view->scrollToPosition({0, y});
        QTest::qWait(20);
        regions.view->viewport()->repaint();
    }
    QTRY_COMPARE_WITH_TIMEOUT(regions.interaction.messages.size(), messagesAtOpen + 1, 20000);
    QVERIFY(regions.interaction.messages.last().text.contains(QStringLiteral("could not be read")));
    QVERIFY(!regions.document->imageFileChanged());
}

// Closing the window while a JPEG is still being decoded stops the pass, waits for it
// and removes its cache folder.
void LargeImageTest::closingDuringTheBackgroundDecodeRemovesItsCache()
{
    const std::string path = writeImage(QStringLiteral("big.jpg"), PatternImage(2400, 2000));
    const QString cache = m_dir->filePath(QStringLiteral("cache"));
    {
        Window regions(true, cache);
        regions.document->openImageFile(path);
        QVERIFY(regions.document->image().readByRegion());
        QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
    }
    QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 0);
}

// Regression: a decode cache folder that could not be written made the window load the
// image whole, however large.
void LargeImageTest::unwritableDecodeCacheIsSaidAndNothingIsLoadedWhole()
{
    const std::string path = writeImage(QStringLiteral("ro.jpg"), PatternImage(700, 610));
    TempDir scratch;
    const QString folder = QString::fromStdString(ReadOnlyFolder(scratch));
    Window regions(true, folder);
    regions.document->openImageFile(path);
    QCOMPARE(regions.interaction.messages.size(), 1);
    const QString text = regions.interaction.messages.first().text;
    QVERIFY2(text.contains(ShownPath(path)) && text.contains(QStringLiteral("cache folder ") + ShownPath(folder)) &&
                 text.contains(QStringLiteral("cannot create a folder in ") + ShownPath(folder) + ": "),
             qPrintable(text));
    // A failed open keeps no image, as for any file that cannot be opened.
    QVERIFY(!regions.document->image().isOpen());
    QVERIFY(!regions.document->image().readByRegion());
    QVERIFY(!regions.document->isCommandEnabled(CommandId::kSaveImageFile));
}

void LargeImageTest::fileCutDuringTheDecodeIsSaidOnce_data()
{
    // The decode's failure and the file watcher reach the window in either order; the
    // first two rows give each order for certain, the last leaves it to the timing.
    QTest::addColumn<int>("order");
    QTest::newRow("the decode fails, then the watcher sees the change") << 0;
    QTest::newRow("the watcher sees the change, then the decode fails") << 1;
    QTest::newRow("cut while the decode runs") << 2;
}

// Regression: a JPEG cut short by another program while it was decoded gave two
// messages, "could not be read completely" and "changed or removed".
void LargeImageTest::fileCutDuringTheDecodeIsSaidOnce()
{
    QFETCH(int, order);
    const std::string path = writeImage(QStringLiteral("cut.jpg"), PatternImage(2400, 2000));
    const QString file = QString::fromStdString(path);
    Window regions(true, m_dir->filePath(QStringLiteral("cache")));
    QSignalSpy prompts(regions.document.get(), &TIFFDoc::promptChanged);
    regions.document->openImageFile(path);
    QVERIFY(regions.document->image().readByRegion());
    const int messagesAtOpen = static_cast<int>(regions.interaction.messages.size());
    const auto decodeEnded = [&prompts] {
        return !prompts.isEmpty() && prompts.last().first().toString() == WindowText(WindowTexts::kReady);
    };
    if (order == 2) {
        QVERIFY(QFile::resize(file, QFileInfo(file).size() / 2));
        QTRY_VERIFY_WITH_TIMEOUT(decodeEnded(), 20000);
    } else {
        // The real pass ends first, so the two reports below come in the order given.
        QTRY_VERIFY_WITH_TIMEOUT(decodeEnded(), 20000);
        QVERIFY(QFile::resize(file, QFileInfo(file).size() / 2));
        const Status cut = Status::IoError("Premature end of JPEG file");
        if (order == 0) {
            regions.document->decodeFinished(cut);
            regions.document->checkImageFile();
        } else {
            regions.document->checkImageFile();
            regions.document->decodeFinished(cut);
        }
    }
    QTest::qWait(200);  // the file watcher's own report, too
    QCOMPARE(regions.interaction.messages.size(), messagesAtOpen + 1);
    QVERIFY(regions.interaction.messages.last().text.contains(QStringLiteral("changed or removed by another program")));
    QVERIFY(regions.document->imageFileChanged());
}

// Regression: Save Image File of an image read by region wrote the new bytes of a
// source rewritten after the save began, and said nothing about it.
void LargeImageTest::saveOfAFileRewrittenMeanwhileIsRefused()
{
    const std::string path = writeImage(QStringLiteral("src.tif"), PatternImage(400, 300));
    const QString outFolder = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(outFolder));
    const QString output = outFolder + QStringLiteral("/saved.tif");
    Window regions(true);
    regions.document->openImageFile(path);
    QVERIFY(regions.document->image().readByRegion());
    const int messagesAtOpen = static_cast<int>(regions.interaction.messages.size());
    regions.interaction.saveAnswers.enqueue({output, {}});
    // The source changes once the name is chosen, as the progress window opens.
    regions.interaction.dialogHandler = [&path](QDialog& dialog) {
        OverwriteInPlace(path);
        return dialog.exec();
    };
    regions.document->onSaveImageFile();

    QCOMPARE(EntriesOf(outFolder), QStringList());
    QStringList saveMessages;
    for (qsizetype i = messagesAtOpen; i < regions.interaction.messages.size(); ++i)
        if (regions.interaction.messages[i].text.startsWith(QStringLiteral("The image could not be saved")))
            saveMessages << regions.interaction.messages[i].text;
    QCOMPARE(saveMessages.size(), 1);
    QVERIFY2(saveMessages.first().contains(ShownPath(path)) && saveMessages.first().contains(QStringLiteral("changed")),
             qPrintable(saveMessages.first()));
    QVERIFY2(!saveMessages.first().contains(QStringLiteral("saved.tif")), qPrintable(saveMessages.first()));
}

// Regression: an output whose source was rewritten after its first band was read was
// completed with the new bytes; it is removed and the source is named.
void LargeImageTest::outputOfAFileRewrittenBetweenBandsIsRemoved()
{
    const std::string path = writeImage(QStringLiteral("src.tif"), PatternImage(400, 300));
    const QString outFolder = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(outFolder));
    Window regions(true);
    regions.document->openImageFile(path);
    QVERIFY(regions.document->image().readByRegion());
    ImagePixels pixels = regions.document->currentPixels();
    pixels.source = std::make_shared<RewrittenAfterFirstRead>(pixels.source, path);
    ImageOutput output;
    output.path = (outFolder + QStringLiteral("/saved.tif")).toStdString();
    const ConvertImageResult result = WriteImagePixels(pixels, false, output);

    QVERIFY(!result.status.ok());
    QVERIFY(result.imagePath.empty());
    QCOMPARE(EntriesOf(outFolder), QStringList());
    const QString reason = QString::fromStdString(result.status.message());
    QVERIFY2(reason.contains(QString::fromStdString(path)) && !reason.contains(QStringLiteral("saved.tif")),
             qPrintable(reason));
}

QTEST_MAIN(LargeImageTest)
#include "large_image_test.moc"
