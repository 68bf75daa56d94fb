// The Image Set View through the document and the scripted interaction: selections
// and the fields they fill, View Image with the stored geo-reference (and the image's
// values when the sub-image's are all 0), the coverage map's click, and Delete with
// OK or Cancel, where only the removed image's own tile files go, as the command line's
// removal does.
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include "app/tiff_doc.h"
#include "imageset/image_set_file.h"
#include "raster/bmp_file.h"
#include "scripted_interaction.h"
#include "test_support.h"
#include "ui/coverage_map.h"
#include "ui/image_set_view_dialog.h"

namespace {

// Images A (3 sub-images) and B (2 sub-images, the first named like a tile of A with
// column 10) in `folder`; every tile file exists with its five levels.
ImageSetLists MakeSet(const std::string& folder)
{
    ImageSetLists lists;
    // Both images are 300 by 100 pixels at pixel size 1.0, so A spans x 0 to 300 and B, placed at
    // 500, spans 500 to 800. The gap between them keeps a point on the map from lying on both
    // footprints.
    auto image = [&](const char* name, int subImages, double x) {
        auto record = std::make_shared<CSIMLib>();
        record->fileName = name;
        record->filePath = "/photos";
        record->width = 300;
        record->height = 100;
        record->pixelSize = 1.0;
        record->insertionX = x;
        record->insertionY = 1000.0;
        // The count ties an image to its tiles: the flat `subImages` list holds A's 3 first and
        // B's 2 after them. The order of the `tile` calls below must therefore follow the order of
        // the `image` calls, or tiles would pass to the wrong image.
        record->subImageCount = subImages;
        record->zoomLevels = 6;
        lists.images.push_back(record);
    };
    // The x value also decides y and the pixel size: 10.0 stores y 1000.0 and pixel size 1.0,
    // while 0.0 stores 0 for all three, which is how a tile without a position is made.
    auto tile = [&](const std::string& name, double x, int32_t unit) {
        auto record = std::make_shared<CIMLib>();
        record->fileName = name;
        record->filePath = folder;
        record->insertionX = x;
        record->insertionY = x > 0 ? 1000.0 : 0.0;
        record->pixelSize = x > 0 ? 1.0 : 0.0;
        record->basePixelScale = 1.0;
        record->width = 100;
        record->height = 100;
        record->zoomLevels = 6;
        record->unitCode = unit;
        lists.subImages.push_back(record);
    };
    image("a.tif", 3, 0.0);
    image("b.tif", 2, 500.0);
    tile("ar1c1.bmp", 10.0, 1);
    tile("ar1c2.bmp", 110.0, 1);
    tile("ar1c3.bmp", 210.0, 1);
    tile("ar1c10.bmp", 500.0, 7);
    tile("br1c2.bmp", 0.0, 0);  // no stored position: View Image takes the image's
    return lists;
}

// The stems must match the tile names in `MakeSet`; `Fixture` writes the files from this list and
// the tests count what is left of them.
const char* const kTiles[] = {"ar1c1", "ar1c2", "ar1c3", "ar1c10", "br1c2"};

// Members are built in the order they are declared, and that order matters: `doc` keeps working
// with `interaction`, and `set` takes its path from `dir`. Moving `doc` or `set` up would use a
// member before it exists.
struct Fixture {
    TempDir dir;
    ScriptedInteraction interaction;
    TIFFDoc doc{interaction};
    std::string set = dir.file("set.idb");
    bool written = true;  // every fixture file was written

    Fixture()
    {
        CRasterImage pixels;
        pixels.Create(100, 100, 24);
        // Five stems with six name endings each give 30 files. The write stands left of `&&
        // written`, so it is still carried out after an earlier failure, and one failure keeps the
        // flag false to the end.
        for (const char* stem : kTiles)
            for (const char* level : {"", "_B", "_C", "_D", "_E", "_F"})
                written = WriteBmpFile(dir.file(std::string(stem) + level + ".bmp"), pixels) != 0 && written;
        written = WriteImageSetFile(set, MakeSet(dir.path())) && written;
        doc.openImageDatabase(set);
    }
};

// A label without a field yields a marker text instead of a null pointer access, so a renamed
// label shows up as a readable difference in the comparison.
QString Field(ImageSetViewDialog& dialog, bool upper, const char* label)
{
    QLineEdit* field = upper ? dialog.imageField(QString::fromLatin1(label))
                             : dialog.subImageField(QString::fromLatin1(label));
    return field ? field->text() : QStringLiteral("<no field>");
}

}  // namespace

// Qt Test runs the private slots in the order declared here and calls a test once for each row
// that the slot with the same name and `_data` supplies.
class ImageSetViewTest : public QObject {
    Q_OBJECT

private slots:
    void selectionsFillTheFieldsAndViewImageOpens_data();
    void selectionsFillTheFieldsAndViewImageOpens();
    void deleteRemovesOnlyTheImagesOwnFiles_data();
    void deleteRemovesOnlyTheImagesOwnFiles();
    void windowAndCommandLineRemoveAlike();
    void projectedSetShowsWholeValuesAndUnit();
    void degreeSetKeepsEveryDigit();
};

void ImageSetViewTest::selectionsFillTheFieldsAndViewImageOpens_data()
{
    QTest::addColumn<int>("subImageRow");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    // `subImageRow` counts within the selected image's sub-images, not within the whole set: row 0
    // of B is the set's fourth tile, ar1c10.bmp.
    QTest::newRow("stored position") << 0 << "ar1c10.bmp" << 500.0 << 1000.0;
    // The image fields hold image A, selected last.
    QTest::newRow("zero position takes the image fields'") << 1 << "br1c2.bmp" << 0.0 << 1000.0;
}

void ImageSetViewTest::selectionsFillTheFieldsAndViewImageOpens()
{
    QFETCH(int, subImageRow);
    QFETCH(QString, opened);
    QFETCH(double, x);
    QFETCH(double, y);
    Fixture f;
    QVERIFY(f.written);
    QStringList seen;
    // The handler stands in for the user while the document shows the dialog. It gathers what it
    // sees in `seen` and leaves the checks for later, because QVERIFY and QCOMPARE return without
    // a value and cannot be used in a lambda that returns an int.
    f.interaction.dialogHandler = [&](QDialog& d) {
        auto& dialog = static_cast<ImageSetViewDialog&>(d);
        // A click on B's footprint on the map selects B.
        dialog.resize(1000, 600);
        // The click is aimed from the map's width and height, so the dialog is sized and shown
        // first to give the map its laid-out size.
        dialog.show();
        CoverageMap* map = dialog.coverageMap();
        // On a map that spanned exactly x 0 to 800, nine tenths of the width would be x 720, well
        // inside B's 500 to 800. The margin leaves room for a border around the footprints.
        const int clicked = map->imageAt(QPointF(map->width() * 0.9, map->height() / 2.0));
        if (clicked == 1)
            QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(int(map->width() * 0.9), map->height() / 2));
        // The index found under the point goes first into the list, so a miss on the map can be
        // told from a hit that did not select the image.
        seen << QString::number(clicked) << Field(dialog, true, "File Name:")
             << QString::number(dialog.subImageList()->model()->rowCount());
        dialog.subImageList()->setCurrentIndex(dialog.subImageList()->model()->index(subImageRow, 0));
        seen << Field(dialog, false, "File Name:") << Field(dialog, false, "Image Unit:");
        // Image A selected afterwards: the lower fields keep B's sub-image.
        dialog.imageList()->setCurrentIndex(dialog.imageList()->model()->index(0, 0));
        seen << Field(dialog, true, "X:") << Field(dialog, false, "File Name:");
        // View ends the dialog itself, and its own result is handed back, so the document learns
        // that an image is to be opened.
        dialog.viewButton()->click();
        return dialog.result();
    };
    f.doc.onViewImageSet();
    // Row 0 has unit code 7, which the field shows as "Unit Error"; row 1 has code 0, shown as "US
    // Feet".
    const QString unit = subImageRow == 0 ? QStringLiteral("Unit Error") : QStringLiteral("US Feet");
    QCOMPARE(seen, (QStringList{"1", "b.tif", "2", opened, unit, "0.00", opened}));
    QVERIFY(f.doc.image().isOpen());
    QCOMPARE(QString::fromStdString(f.doc.imagePath()), QString::fromStdString(f.dir.file(opened.toStdString())));
    // In the second row the tile stores 0 for position and pixel size, so 0.0, 1000.0 and the
    // pixel size 1.0 below can come only from the image fields, where A was selected last. B's
    // fields would have given x 500.0.
    QCOMPARE(f.doc.image().geo().originX, x);
    QCOMPARE(f.doc.image().geo().originY, y);
    QCOMPARE(f.doc.image().geo().pixelSizeX, 1.0);
    QVERIFY(f.doc.geoReferencedFlag());
    QVERIFY(f.doc.title().contains(QString::fromStdString(f.doc.imagePath())));
}

void ImageSetViewTest::deleteRemovesOnlyTheImagesOwnFiles_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("delete A, OK") << true;
    QTest::newRow("delete A, Cancel") << false;
}

void ImageSetViewTest::deleteRemovesOnlyTheImagesOwnFiles()
{
    QFETCH(bool, ok);
    Fixture f;
    QVERIFY(f.written);
    const std::string before = ReadAllText(f.set);
    // Starts as true so that the check after the dialog fails if the handler never ran.
    bool deleteEnabledAfter = true;
    f.interaction.dialogHandler = [&](QDialog& d) {
        auto& dialog = static_cast<ImageSetViewDialog&>(d);
        dialog.imageList()->setCurrentIndex(dialog.imageList()->model()->index(0, 0));
        dialog.deleteButton()->click();
        deleteEnabledAfter = dialog.deleteButton()->isEnabled();
        // Delete has been pressed in both rows; the returned value alone plays OK or Cancel. Files
        // and set may change only once the document gets Accepted.
        return int(ok ? QDialog::Accepted : QDialog::Rejected);
    };
    f.doc.onViewImageSet();
    QVERIFY(!deleteEnabledAfter);
    // After Cancel the set file must be the same byte for byte, the lists in memory must still
    // hold both images, and all 30 tile files must be there.
    if (!ok) {
        QCOMPARE(ReadAllText(f.set), before);
        QCOMPARE(f.doc.imageSet().images.size(), size_t(2));
        QCOMPARE(CountFilesEndingWith(f.dir.path(), ".bmp"), size_t(5 * 6));
        return;
    }
    ImageSetLists onDisk;
    // The set is read anew from disk, so the check covers the written file and not just the
    // document's lists: 5 sub-images less A's 3 leave 2.
    QVERIFY(ReadImageSetFile(f.set, onDisk));
    QCOMPARE(onDisk.images.size(), size_t(1));
    QCOMPARE(onDisk.subImages.size(), size_t(2));
    QCOMPARE(f.doc.imageSet().images.size(), size_t(1));
    for (const char* stem : {"ar1c1", "ar1c2", "ar1c3"})
        QVERIFY2(!FileExists(f.dir.file(std::string(stem) + ".bmp")) &&
                     !FileExists(f.dir.file(std::string(stem) + "_F.bmp")),
                 stem);
    // Regression: deleting by name stem took the c10 look-alike of another image too.
    for (const char* level : {"", "_B", "_F"})
        QVERIFY(FileExists(f.dir.file(std::string("ar1c10") + level + ".bmp")));
    // The loops above look at some of the levels; this count covers the rest. B's two tiles with
    // six files each leave 12, so a level of A left behind or one of B lost would change it.
    QCOMPARE(CountFilesEndingWith(f.dir.path(), ".bmp"), size_t(2 * 6));
}

// The window's Delete and `tilvane-cli set remove` are one core call: the same set
// gives the same file and the same files left on disk.
void ImageSetViewTest::windowAndCommandLineRemoveAlike()
{
    // Each way of removing changes its own set, so two equal sets are made in folders of their
    // own. The window picks the image by row 0, the command line by the name "a.tif".
    Fixture window;
    Fixture cli;
    QVERIFY(window.written && cli.written);
    window.interaction.dialogHandler = [&](QDialog& d) {
        auto& dialog = static_cast<ImageSetViewDialog&>(d);
        dialog.imageList()->setCurrentIndex(dialog.imageList()->model()->index(0, 0));
        dialog.deleteButton()->click();
        return int(QDialog::Accepted);
    };
    window.doc.onViewImageSet();
    const CommandResult removed = RunCli({"set", "remove", cli.set, "a.tif"});
    QCOMPARE(removed.exitCode, 0);

    // The tile records store the set's folder, which differs between the two fixtures, so both
    // texts get the same placeholder before they are compared. The search goes on from the place
    // just replaced and ends because the placeholder does not contain the folder's path.
    const auto sameFolder = [](std::string text, const std::string& folder) {
        for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
            text.replace(at, folder.size(), "<set folder>");
        return text;
    };
    QCOMPARE(sameFolder(ReadAllText(window.set), window.dir.path()), sameFolder(ReadAllText(cli.set), cli.dir.path()));
    for (const char* stem : kTiles)
        for (const char* level : {"", "_B", "_F"}) {
            const std::string name = std::string(stem) + level + ".bmp";
            // This compares the two folders with each other only; which files should be left is
            // settled by the delete test above.
            QCOMPARE(FileExists(window.dir.file(name)), FileExists(cli.dir.file(name)));
        }
}

void ImageSetViewTest::projectedSetShowsWholeValuesAndUnit()
{
    // Regressions: the coordinate fields showed "000000.00" for 4000000.00, the scale bar
    // had no unit, and a click on a footprint did not select its image.
    TempDir dir;
    ScriptedInteraction interaction;
    TIFFDoc doc(interaction);
    // North and south, then an image 200 km east: on the map the first two are specks.
    ImageSetLists lists;
    // 4000 by 3000 pixels at 0.5 cover 2000 by 1500 units, so south, 1500 lower, lies directly
    // under north. The third image stretches the set to 202000 units, which leaves the first two
    // about one hundredth of its width.
    for (int k = 0; k < 3; ++k) {
        auto image = std::make_shared<CSIMLib>();
        image->fileName = k == 0 ? "north.tif" : k == 1 ? "south.tif" : "east.tif";
        image->filePath = "/photos";
        image->width = 4000;
        image->height = 3000;
        image->pixelSize = 0.5;
        image->insertionX = -512345.25 + (k == 2 ? 200000.0 : 0.0);
        image->insertionY = 4001500.75 - (k == 1 ? 1500.0 : 0.0);
        image->subImageCount = 1;
        lists.images.push_back(image);
        auto tile = std::make_shared<CIMLib>();
        // The first five characters keep the tile names apart: "north.tif" gives "northr1c1.jpg"
        // and "east.tif" gives "east.r1c1.jpg". No tile files are written, as this test views
        // none.
        tile->fileName = image->fileName.substr(0, 5) + "r1c1.jpg";
        tile->filePath = dir.path();
        tile->insertionX = image->insertionX;
        tile->insertionY = image->insertionY;
        tile->pixelSize = 0.5;
        tile->width = 4000;
        tile->height = 3000;
        tile->unitCode = 1;
        lists.subImages.push_back(tile);
    }
    const std::string set = dir.file("set.idb");
    QVERIFY(WriteImageSetFile(set, lists));
    QVERIFY(doc.openImageDatabase(set));

    QStringList cut;
    QString unit;
    QString selected;
    interaction.dialogHandler = [&](QDialog& d) {
        auto& dialog = static_cast<ImageSetViewDialog&>(d);
        dialog.show();
        // If the window is not exposed in time, `unit` and `selected` stay empty and the
        // comparisons after the dialog fail.
        if (!QTest::qWaitForWindowExposed(&dialog))
            return int(QDialog::Rejected);
        unit = dialog.coverageMap()->groundUnit();
        // A click beside south's speck, where a hand lands, selects south.
        CoverageMap* map = dialog.coverageMap();
        // `transform()` turns ground coordinates into map pixels. The click goes 3 pixels right of
        // and below the speck's centre, so the nearest footprint has to be found even when the
        // point is not inside it.
        const QPointF south = map->transform().map(ImageFootprint(*lists.images[1])).center();
        QTest::mouseClick(map, Qt::LeftButton, {}, (south + QPointF(3, 3)).toPoint());
        // The file name comes from the fields and the row number from the list, so "south.tif 1"
        // shows that the click moved both together.
        selected = dialog.imageField(QStringLiteral("File Name:"))->text() + QLatin1Char(' ') +
                   QString::number(dialog.imageList()->currentIndex().row());
        dialog.subImageList()->setCurrentIndex(dialog.subImageList()->model()->index(0, 0));
        for (bool upper : {true, false})
            for (const char* label : {"X:", "Y:", "Width:", "Height:"}) {
                QLineEdit* field = upper ? dialog.imageField(QString::fromLatin1(label))
                                         : dialog.subImageField(QString::fromLatin1(label));
                // The style option is filled in by hand because QLineEdit's own function for it is
                // protected. The style then tells how much of the field's rectangle is left for
                // text.
                QStyleOptionFrame option;
                option.initFrom(field);
                option.rect = field->rect();
                option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
                const int room = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).width();
                // A text counts as cut when its width plus 4 pixels exceeds the room: one 80
                // pixels wide needs at least 84. The text itself is collected, so the failure
                // message names it.
                if (field->fontMetrics().horizontalAdvance(field->text()) + 4 > room)
                    cut << field->text();
            }
        return int(QDialog::Rejected);
    };
    doc.onViewImageSet();
    QCOMPARE(selected, QStringLiteral("south.tif 1"));
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(", ")));
    QCOMPARE(unit, QStringLiteral("Meters"));
    QCOMPARE(ScaleBarText(500, unit), QStringLiteral("500 Meters"));
    QCOMPARE(GroundUnitText({}), QStringLiteral("ground units"));
}

void ImageSetViewTest::degreeSetKeepsEveryDigit()
{
    // Regression: every real value was shown with two decimals, so a set in degrees
    // showed a pixel size of 0.00 and View Image placed the tile at -74.03, 40.78.
    TempDir dir;
    ScriptedInteraction interaction;
    TIFFDoc doc(interaction);
    CRasterImage pixels;
    QVERIFY(pixels.Create(20, 20, 24));
    // View Image opens this tile, so unlike in the projected set its file has to exist.
    QVERIFY(WriteBmpFile(dir.file("llr1c2.bmp"), pixels) != 0);
    ImageSetLists lists;
    auto image = std::make_shared<CSIMLib>();
    image->fileName = "ll.tif";
    image->filePath = "/photos";
    image->width = 40;
    image->height = 20;
    image->insertionX = -74.02999;
    image->insertionY = 40.78001;
    image->pixelSize = 0.00002;
    image->subImageCount = 1;
    lists.images.push_back(image);
    auto tile = std::make_shared<CIMLib>();
    tile->fileName = "llr1c2.bmp";
    tile->filePath = dir.path();
    // The second tile column starts at -74.02999 + 20 * 0.00002 = -74.02959. The stored value lies
    // 0.0000012345 west of that, about 0.06 of a pixel, so rounding to six decimals or computing
    // it from the column would show.
    tile->insertionX = -74.0295912345;
    tile->insertionY = 40.78001;
    tile->pixelSize = tile->basePixelScale = 0.00002;
    tile->width = tile->height = 20;
    tile->unitCode = 7;
    lists.subImages.push_back(tile);
    const std::string set = dir.file("set.idb");
    QVERIFY(WriteImageSetFile(set, lists));
    QVERIFY(doc.openImageDatabase(set));

    QStringList seen;
    interaction.dialogHandler = [&](QDialog& d) {
        auto& dialog = static_cast<ImageSetViewDialog&>(d);
        dialog.imageList()->setCurrentIndex(dialog.imageList()->model()->index(0, 0));
        dialog.subImageList()->setCurrentIndex(dialog.subImageList()->model()->index(0, 0));
        for (const char* label : {"X:", "Y:", "Image Resolution: "})
            seen << Field(dialog, true, label);
        for (const char* label : {"X:", "Y:", "Pixel Size:", "Base Pixel Scale:"})
            seen << Field(dialog, false, label);
        dialog.viewButton()->click();
        return dialog.result();
    };
    doc.onViewImageSet();
    // Positions to a tenth of a pixel at least, and every digit they have.
    QCOMPARE(seen,
             (QStringList{"-74.029990", "40.780010", "0.00002", "-74.0295912345", "40.780010", "0.00002", "0.00002"}));
    QVERIFY(doc.image().isOpen());
    // QCOMPARE compares doubles with a relative tolerance of about 1e-12, here less than 1e-10
    // degrees, so all ten decimals of the position have to survive the way through the dialog's
    // fields.
    QCOMPARE(doc.image().geo().originX, -74.0295912345);
    QCOMPARE(doc.image().geo().originY, 40.78001);
    QCOMPARE(doc.image().geo().pixelSizeX, 0.00002);
}

// Supplies `main` with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ImageSetViewTest)
#include "image_set_view_test.moc"
