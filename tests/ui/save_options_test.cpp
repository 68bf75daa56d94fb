// The Options of Save Image File: the dialog's controls and rules, the settings that
// keep the choice, and a Save that writes the file the options describe.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <tiffio.h>

#include "app/tiff_doc.h"
#include "app/user_interaction.h"
#include "raster/bmp_file.h"
#include "raster/tiff_file.h"
#include "scripted_interaction.h"
#include "test_support.h"
#include "ui/save_options_dialog.h"

namespace {

// Gives UTF-8, the form in which the image functions and TIFFOpen below take their paths.
std::string Str(const QString& s) { return s.toStdString(); }

}  // namespace

// The tests share one piece of state, the "save" group of the settings, so each must start with
// that group empty.
class SaveOptionsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs after every test, failed ones included. Removing the key "save" removes everything
    // stored under it, such as save/jpegQuality.
    void cleanup() { QSettings().remove(QStringLiteral("save")); }
    void dialogGivesTheOptionsItShows();
    void settingsKeepTheChoiceAndDropBadValues();
    void saveWritesTheChosenLayout();
    void theChooserCarriesAnOptionsButton();
};

void SaveOptionsTest::dialogGivesTheOptionsItShows()
{
    SaveOptionsDialog defaults(WriteOptions{});
    QCOMPARE(defaults.options(), WriteOptions{});
    // In strips there are no overviews to offer.
    QVERIFY(!defaults.overviewsBox()->isEnabled());
    QCOMPARE(defaults.qualityBox()->accessibleName(), QStringLiteral("JPEG Quality:"));
    QCOMPARE(defaults.compressionList()->accessibleName(), QStringLiteral("TIFF Compression:"));
    QCOMPARE(defaults.layoutList()->accessibleName(), QStringLiteral("TIFF Layout:"));

    WriteOptions chosen;
    chosen.quality = 88;
    chosen.compression = TiffCompression::Jpeg;
    chosen.tileSize = 512;
    chosen.overviews = true;
    SaveOptionsDialog dialog(chosen);
    QCOMPARE(dialog.options(), chosen);
    QVERIFY(dialog.overviewsBox()->isEnabled());
    // The list positions are part of the test: 0 is strips, 1 is tiles of 256. Reordering the
    // entries breaks the checks below. The dialog was opened with overviews on, so options() must
    // drop them once the layout is strips.
    dialog.layoutList()->setCurrentIndex(0);  // strips: the overviews go with the tiles
    QVERIFY(!dialog.overviewsBox()->isEnabled());
    QCOMPARE(dialog.options().tileSize, 0u);
    QVERIFY(!dialog.options().overviews);
    dialog.layoutList()->setCurrentIndex(1);
    QCOMPARE(dialog.options().tileSize, 256u);
    dialog.compressionList()->setCurrentIndex(2);
    QCOMPARE(dialog.options().compression, TiffCompression::Deflate);
}

void SaveOptionsTest::settingsKeepTheChoiceAndDropBadValues()
{
    // Holds only while nothing is stored, which cleanup() ensures.
    QCOMPARE(LoadSaveOptions(), WriteOptions{});
    WriteOptions chosen;
    chosen.quality = 60;
    chosen.compression = TiffCompression::Lzw;
    chosen.tileSize = 256;
    chosen.overviews = true;
    StoreSaveOptions(chosen);
    QCOMPARE(LoadSaveOptions(), chosen);
    {
        // Overwrites three of the stored values and leaves the overviews on from the store above.
        // The load equals the defaults only if it also drops the overviews when the tile size of
        // 300 is rejected.
        QSettings settings;
        settings.setValue(QStringLiteral("save/jpegQuality"), 500);
        settings.setValue(QStringLiteral("save/tiffCompression"), QStringLiteral("zip"));
        settings.setValue(QStringLiteral("save/tiffTileSize"), 300);
    }
    // Values the options do not take fall back to the defaults; overviews need tiles.
    QCOMPARE(LoadSaveOptions(), WriteOptions{});
}

void SaveOptionsTest::saveWritesTheChosenLayout()
{
    QTemporaryDir dir;
    const std::string source = Str(dir.filePath("photo.bmp"));
    QVERIFY(WriteBmpFile(source, ColourPatternImage(300, 200)) == 1);
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    doc.openImageFile(source);
    QVERIFY(doc.image().isOpen());
    ui.messages.clear();  // no world file beside it: said at the open
    WriteOptions chosen;
    chosen.compression = TiffCompression::Deflate;
    chosen.tileSize = 256;
    // The choice reaches the save through the settings; the document is not handed it directly.
    StoreSaveOptions(chosen);
    ui.saveAnswers.enqueue({dir.filePath("copy.tif"), {}});
    doc.onSaveImageFile();
    QVERIFY(ui.messages.isEmpty());
    const std::string copy = Str(dir.filePath("copy.tif"));
    // Read with libtiff itself, so the layout check does not depend on the project's own reader.
    TIFF* tif = TIFFOpen(copy.c_str(), "r");
    QVERIFY(tif);
    uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    // Asked before TIFFClose, which frees the handle. The comparisons come after the close because
    // a failing QCOMPARE returns at once and would leave the file open.
    const bool tiled = TIFFIsTiled(tif);
    TIFFClose(tif);
    QCOMPARE(compression, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    QVERIFY(tiled);
    CRasterImage back;
    QCOMPARE(ReadTiffFile(copy, back), 1);
    // Deflate is lossless, so the pixel must match exactly. At 300 by 200 the image takes two
    // tiles of 256 across and one down; (123, 77) lies in the first.
    QCOMPARE(back.GetPixel(123, 77), ColourPatternImage(300, 200).GetPixel(123, 77));
}

void SaveOptionsTest::theChooserCarriesAnOptionsButton()
{
    QtUserInteraction interaction;
    bool found = false;
    // saveImageFileName blocks in the chooser's own event loop, so the check is queued beforehand
    // and runs inside that loop. Capturing found by reference works because the call returns only
    // after the chooser closes.
    QTimer::singleShot(0, [&found] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser)
            return;
        for (QPushButton* button : chooser->findChildren<QPushButton*>())
            if (button->accessibleName() == QStringLiteral("Save options") && (button->focusPolicy() & Qt::TabFocus))
                found = true;
        // Ends the modal loop; a rejected chooser gives the empty name expected below.
        chooser->reject();
    });
    QString filter;
    WriteOptions options;
    QVERIFY(interaction
                .saveImageFileName(QStringLiteral("Save As"), QStringLiteral("a.tif"),
                                   QStringLiteral("TIFF File (*.tif)"), filter, options)
                .isEmpty());
    QVERIFY(found);
}

QTEST_MAIN(SaveOptionsTest)
#include "save_options_test.moc"
