// The two image-set processors driven through the document and the scripted
// interaction, on small generated GeoTIFFs: Add Image to Image Set (grid preview,
// records, copy-back and set file, cancel before and during a run, Tractlog forcing
// BMP, the tile-name clash, no set open), the batch processor (skipped files logged
// instead of message boxes, a.b.JPG naming, cancel in the second file and the
// reload), and the refusal of an image database that does not read whole.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include "app/tiff_doc.h"
#include "geotiff_fixture.h"
#include "geo/crs.h"
#include "imageset/image_set_file.h"
#include "imageset/set_crs.h"
#include "imageset/set_operations.h"
#include "raster/jpeg_file.h"
#include "scripted_interaction.h"
#include "test_support.h"
#include "ui/add_image_to_set_dialog.h"
#include "ui/process_multiple_images_dialog.h"
#include "ui/tiling_options.h"

namespace {

// Each case builds a Fixture, gives its ScriptedInteraction the queued answers and, where a dialog
// is expected, a dialogHandler, and then calls TIFFDoc commands. The handler takes the place of
// exec: it clicks through the dialog, waits where a run has to finish, and returns the result
// code. What it reads from the dialog goes into variables captured by reference, which the case
// compares once the command has returned. Outcomes are checked in doc.imageSet() and in the set
// file and tiles on disk.
const char* const kUtm = "WGS 84 / UTM zone 17N";

// One pixel is 0.5 units, so 3000 rows span 1500. Different originY values keep a case's images
// apart: one starting at 5000 ends at 3500, clear of one starting at 9000.
bool WriteGeoTiff(const std::string& path, uint32_t width, uint32_t height, double originY = 9000.0)
{
    return WriteTestGeoTiff(path, width, height, {}, kUtm, {1000.0, originY}, {0.5, 0.5});
}

// Keeps the order of the list, so comparing the result with the expected names also checks that
// tiles are recorded row by row, left to right.
std::vector<std::string> SubImageNames(const ImageSetLists& lists)
{
    std::vector<std::string> names;
    for (const auto& record : lists.subImages)
        names.push_back(record->fileName);
    return names;
}

// Waits until the dialog has ended (it is not run by exec here) and returns its result.
int WaitForEnd(QDialog& dialog)
{
    // The spy records only signals emitted after it is built, so this must be called while the
    // dialog has yet to finish. wait() runs an event loop, which lets the run go on meanwhile.
    // After 60 seconds the answer is -1, which is neither Accepted (1) nor Rejected (0).
    QSignalSpy ended(&dialog, &QDialog::finished);
    if (ended.isEmpty() && !ended.wait(60000))
        return -1;
    return dialog.result();
}

// The order of the members matters: doc is built from interaction and set from dir, so both
// sources stand first. Destruction goes the other way, and the folder outlives the document.
struct Fixture {
    TempDir dir;
    ScriptedInteraction interaction;
    TIFFDoc doc{interaction};
    std::string set = dir.file("sets/set.idb");

    // Only the folder is made. The set file does not exist yet, so a case that opens f.set without
    // writing it starts with an empty set.
    Fixture() { ::mkdir(dir.file("sets").c_str(), 0755); }
};

}  // namespace

class ImageSetProcessorsTest : public QObject {
    Q_OBJECT

private slots:
    void addImageTilesAndCopiesBack_data();
    void addImageTilesAndCopiesBack();
    void addImageCancel_data();
    void addImageCancel();
    void addImageRefusesClashAndMissingSet();
    void batchLogsSkippedFilesAndRunsToTheEnd();
    void batchCancelInSecondFileReloadsTheSet();
    void unreadableDatabaseIsNeverAdopted_data();
    void unreadableDatabaseIsNeverAdopted();
};

void ImageSetProcessorsTest::addImageTilesAndCopiesBack_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("tractlog");
    QTest::addColumn<int>("maxIndex");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QStringList>("names");
    // 2500 pixels at 1000 per tile need three tiles each way, the last one holding the remaining
    // 500. The names join the image's base name "p" to row and column, both counted from 1.
    QTest::newRow("2500 x 2500 at 1000: 3 x 3")
        << 2500 << 2500 << false << 0 << "Rows: 3 Columns: 3"
        << "Total Images: 1 of 9 " << QStringList{"pr1c1.jpg", "pr1c2.jpg", "pr1c3.jpg", "pr2c1.jpg", "pr2c2.jpg",
                                                  "pr2c3.jpg", "pr3c1.jpg", "pr3c2.jpg", "pr3c3.jpg"};
    // Index 1 selects 2000: 4000 / 2000 gives two columns, and a height of 1000 fits in one row.
    QTest::newRow("4000 x 1000 at 2000: r1c1, r1c2")
        << 4000 << 1000 << false << 1 << "Rows: 1 Columns: 2"
        << "Total Images: 1 of 2 " << QStringList{"pr1c1.jpg", "pr1c2.jpg"};
    // Index 1 is selected here as well, yet 700 pixels at 2000 would make a single column. Two
    // columns show that Tractlog's own 400-pixel tiles are used instead of the listed size.
    QTest::newRow("Tractlog forces BMP") << 700 << 300 << true << 1 << "Rows: 1 Columns: 2"
                                         << "Total Images: 1 of 2 " << QStringList{"pr1c1.bmp", "pr1c2.bmp"};
}

void ImageSetProcessorsTest::addImageTilesAndCopiesBack()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, tractlog);
    QFETCH(int, maxIndex);
    QFETCH(QString, preview);
    QFETCH(QString, total);
    QFETCH(QStringList, names);
    Fixture f;
    QVERIFY(WriteGeoTiff(f.dir.file("p.tif"), width, height));
    f.doc.openImageDatabase(f.set);
    f.doc.openImageFile(f.dir.file("p.tif"));
    // Neither opening may have asked or warned, so whatever follows comes from the command under
    // test.
    QVERIFY(f.interaction.messages.isEmpty());

    QString shownTotal;
    QString shownPreview;
    f.interaction.dialogHandler = [&](QDialog& d) {
        auto* dialog = qobject_cast<AddImageToSetDialog*>(&d);
        // QVERIFY returns without a value and cannot be used in a lambda that returns int. A
        // failed condition leaves early instead, and the comparisons after the command then fail
        // on the strings left empty.
        if (!dialog)
            return int(QDialog::Rejected);
        dialog->setEndPause(20);
        if (tractlog) {
            dialog->options()->tractlogButton()->click();
            // Index 2 is the BMP item; the list must also be locked, so that no other format can
            // be picked under Tractlog.
            if (dialog->options()->formatList()->currentIndex() != 2 || dialog->options()->formatList()->isEnabled())
                return int(QDialog::Rejected);
        }
        dialog->options()->maxDimensionList()->setCurrentIndex(maxIndex);
        // Read before the run starts, so the counts must follow from the image size and the chosen
        // options alone.
        shownPreview = dialog->rowsText()->text() + QLatin1Char(' ') + dialog->columnsText()->text();
        dialog->processButton()->click();
        // No event loop runs between the click and this line, so the label must name the first
        // tile as soon as the click returns. The exit button must have turned into Cancel by then
        // too.
        shownTotal = dialog->tilesText()->text();
        if (dialog->exitButton()->text() != QStringLiteral("&Cancel"))
            return int(QDialog::Rejected);
        return WaitForEnd(*dialog);
    };
    f.doc.onAddImageToSet();
    QCOMPARE(f.interaction.dialogTitles, QStringList{"Add Image to Image Set"});
    QCOMPARE(shownPreview, preview);
    QCOMPARE(shownTotal, total);
    QCOMPARE(f.doc.imageSet().images.size(), size_t(1));
    const CSIMLib& image = *f.doc.imageSet().images[0];
    QCOMPARE(image.fileName, std::string("p.tif"));
    QCOMPARE(image.filePath, f.dir.path());
    QCOMPARE(image.subImageCount, int32_t(names.size()));
    std::vector<std::string> expected;
    for (const QString& name : names)
        expected.push_back(name.toStdString());
    QCOMPARE(SubImageNames(f.doc.imageSet()), expected);
    for (const std::string& name : expected)
        QVERIFY2(FileExists(f.dir.file("sets/" + name)), name.c_str());
    // The file is read into fresh lists and both sides are formatted the same way, so one
    // comparison covers everything the text format holds.
    ImageSetLists onDisk;
    QVERIFY(ReadImageSetFile(f.set, onDisk));
    QCOMPARE(FormatImageSetText(onDisk), FormatImageSetText(f.doc.imageSet()));
}

void ImageSetProcessorsTest::addImageCancel_data()
{
    QTest::addColumn<bool>("duringRun");
    QTest::newRow("before Process Image") << false;
    QTest::newRow("during the run") << true;
}

void ImageSetProcessorsTest::addImageCancel()
{
    QFETCH(bool, duringRun);
    Fixture f;
    QVERIFY(WriteGeoTiff(f.dir.file("big.tif"), 3000, 3000));
    ImageSetLists before;
    // One record is in the set beforehand, so a cancelled run that emptied the set can be told
    // from one that left it alone.
    before.images.push_back(std::make_shared<CSIMLib>());
    before.images[0]->fileName = "old.tif";
    QVERIFY(WriteImageSetFile(f.set, before));
    // Taken before the database is opened, so the later comparison also covers a rewrite by the
    // opening itself.
    const std::string fileBefore = ReadAllText(f.set);
    f.doc.openImageDatabase(f.set);
    f.doc.openImageFile(f.dir.file("big.tif"));

    bool stayedOpen = false;
    QString endText;
    f.interaction.dialogHandler = [&](QDialog& d) {
        auto* dialog = qobject_cast<AddImageToSetDialog*>(&d);
        // The pause must be long enough for the end text to be read after isRunning() turns false
        // and for WaitForEnd to begin before the dialog finishes.
        dialog->setEndPause(300);
        if (!duringRun) {
            dialog->exitButton()->click();
            return dialog->result();
        }
        dialog->options()->maxDimensionList()->setCurrentIndex(0);  // 1000: nine tiles
        dialog->show();
        dialog->processButton()->click();
        // Escape normally closes a QDialog at once. During a run it may only ask for the cancel,
        // so the dialog must still be running right after the key.
        QTest::keyClick(dialog, Qt::Key_Escape);
        stayedOpen = dialog->isRunning();
        // The result is dropped on purpose: after a timeout the end text would not be "Cancelled!"
        // and the comparison below fails.
        static_cast<void>(QTest::qWaitFor([dialog] { return !dialog->isRunning(); }, 60000));
        endText = dialog->statusText()->text();
        return WaitForEnd(*dialog);
    };
    f.doc.onAddImageToSet();
    // The one image is old.tif from the set file; big.tif must have left neither an image record
    // nor a sub-image record.
    QCOMPARE(f.doc.imageSet().images.size(), size_t(1));
    QVERIFY(f.doc.imageSet().subImages.empty());
    QCOMPARE(ReadAllText(f.set), fileBefore);
    if (duringRun) {
        QVERIFY(stayedOpen);
        QCOMPARE(endText, QStringLiteral("Cancelled!"));
    } else {
        QCOMPARE(CountFilesEndingWith(f.dir.file("sets"), ".jpg"), size_t(0));
    }
}

void ImageSetProcessorsTest::addImageRefusesClashAndMissingSet()
{
    Fixture f;
    QVERIFY(::mkdir(f.dir.file("north").c_str(), 0755) == 0);
    QVERIFY(::mkdir(f.dir.file("south").c_str(), 0755) == 0);
    QVERIFY(WriteGeoTiff(f.dir.file("north/photo.tif"), 300, 200));
    QVERIFY(WriteGeoTiff(f.dir.file("south/photo.tif"), 300, 200, 5000.0));
    // An image is open but no set is, so the missing set is the only ground for the refusal.
    f.doc.openImageFile(f.dir.file("south/photo.tif"));

    // No set open: refused with what to do, no dialog.
    f.doc.onAddImageToSet();
    QVERIFY(f.interaction.dialogTitles.isEmpty());
    QCOMPARE(f.interaction.messages.size(), 1);
    QVERIFY(f.interaction.messages[0].text.contains("Open or create an image database first"));

    // Regression: the same base name from another folder overwrote the first image's tiles.
    AddImagesRequest request;
    // The north image is added by a direct call, without a dialog. Its tile is photor1c1.jpg, the
    // very name that the south image would need, since the folder is no part of a tile name.
    request.setPath = f.set;
    request.imagePaths = {f.dir.file("north/photo.tif")};
    std::atomic<bool> cancel{false};
    QVERIFY(AddImagesToSet(request, CancelOn(cancel)).status.ok());
    const std::vector<uint8_t> tileBefore = ReadAllBytes(f.dir.file("sets/photor1c1.jpg"));
    // Not as a map: the image in hand stays the one added.
    f.interaction.messageAnswers.enqueue(QMessageBox::No);
    f.doc.openImageDatabase(f.set);
    // Starts as true so that the case fails if the handler is never called, since only the handler
    // can set it to false.
    bool started = true;
    QString text;
    f.interaction.dialogHandler = [&](QDialog& d) {
        auto* dialog = qobject_cast<AddImageToSetDialog*>(&d);
        dialog->processButton()->click();
        // The refusal has to come within the click itself: nothing is waited for before the state
        // and the text are read.
        started = dialog->isRunning();
        text = dialog->statusText()->text();
        return int(QDialog::Rejected);
    };
    f.doc.onAddImageToSet();
    QVERIFY(!started);
    QVERIFY2(text.contains(QString::fromStdString(f.dir.file("north/photo.tif"))), qPrintable(text));
    QVERIFY2(text.contains(QString::fromStdString(f.dir.file("south/photo.tif"))), qPrintable(text));
    // Compared byte by byte, as a tile overwritten by the south image would still exist under the
    // same name.
    QCOMPARE(ReadAllBytes(f.dir.file("sets/photor1c1.jpg")), tileBefore);

    // An image in another coordinate system than the set's: refused as a clash is,
    // naming both, before anything is written.
    QVERIFY(WritePrjFile(ImageSetCrsPath(f.set), "EPSG:26917"));
    f.doc.openImageFile(GeoFixture("utm17_wgs84.tif"));
    const std::string setBefore = ReadAllText(f.set);
    // The same handler serves again, so both variables are reset; values left from the clash would
    // otherwise satisfy the first check below.
    started = true;
    text.clear();
    f.doc.onAddImageToSet();
    QVERIFY(!started);
    QVERIFY2(text.contains("WGS 84 / UTM zone 17N (EPSG:32617), differs from the set's, "
                           "NAD83 / UTM zone 17N (EPSG:26917)"),
             qPrintable(text));
    QCOMPARE(ReadAllText(f.set), setBefore);
}

void ImageSetProcessorsTest::batchLogsSkippedFilesAndRunsToTheEnd()
{
    Fixture f;
    QVERIFY(WriteGeoTiff(f.dir.file("a.tif"), 300, 200));
    TestGeoTiffOptions noKeys;
    // With no keys, tie point or pixel scale in the file, and no world file beside it, nothing
    // says where the image lies.
    noKeys.writeGeoKeys = noKeys.writeTiePoint = noKeys.writePixelScale = false;
    QVERIFY(WriteTestGeoTiff(f.dir.file("plain.tif"), 60, 40, {}, noKeys));
    // Only the six signature bytes are written; the file is to be refused for its type, so no
    // picture data is needed.
    QVERIFY(WriteAllText(f.dir.file("anim.gif"), "GIF89a"));
    CRasterImage jpeg;
    QVERIFY(jpeg.Create(250, 120, 24));
    // Two dots and an upper-case extension test the naming: only the last extension may come off,
    // and the record must keep the name as it is.
    QVERIFY(WriteJpegFile(f.dir.file("a.b.JPG"), jpeg, 75) != 0);
    // World file lines: pixel width, two rotation terms, pixel height (negative, as rows run
    // downwards), then x and y of the centre of the upper left pixel.
    QVERIFY(WriteAllText(f.dir.file("a.b.jgw"), "0.5\n0\n0\n-0.5\n3000\n9000\n"));
    f.doc.openImageDatabase(f.set);

    QStringList log;
    QString summary;
    // One answer is queued for each click on the select button. The second choice must add to the
    // first, or the summary could not account for four files.
    f.interaction.openManyAnswers.enqueue(
        {QString::fromStdString(f.dir.file("a.tif")), QString::fromStdString(f.dir.file("plain.tif"))});
    f.interaction.openManyAnswers.enqueue(
        {QString::fromStdString(f.dir.file("anim.gif")), QString::fromStdString(f.dir.file("a.b.JPG"))});
    f.interaction.dialogHandler = [&](QDialog& d) {
        auto* dialog = qobject_cast<ProcessMultipleImagesDialog*>(&d);
        dialog->setEndPause(20);
        dialog->selectFilesButton()->click();
        dialog->selectFilesButton()->click();
        dialog->processButton()->click();
        // The batch dialog stays open after its run so that the log can be read; the enabled Close
        // button marks the end.
        static_cast<void>(QTest::qWaitFor([dialog] { return dialog->closeButton()->isEnabled(); }, 60000));
        log = dialog->logLines();
        summary = dialog->summaryText()->text();
        dialog->closeButton()->click();
        return dialog->result();
    };
    f.doc.onAddMultipleImagesToSet();
    QVERIFY2(f.interaction.messages.isEmpty(), qPrintable(f.interaction.messageTexts().join('|')));
    QCOMPARE(summary, QStringLiteral("2 images added, 2 skipped"));
    QCOMPARE(log.size(), 2);
    // The log lists the skipped files in the order they were chosen, with nothing about the two
    // that were added.
    QVERIFY2(log[0].contains("plain.tif") && log[0].contains("Georefence File not Found"), qPrintable(log[0]));
    QVERIFY2(log[1].contains("anim.gif") && log[1].contains("No support for this type of file"), qPrintable(log[1]));
    QCOMPARE(f.doc.imageSet().images.size(), size_t(2));
    QCOMPARE(f.doc.imageSet().images[1]->fileName, std::string("a.b.JPG"));
    QVERIFY(FileExists(f.dir.file("sets/a.br1c1.jpg")));
    ImageSetLists onDisk;
    QVERIFY(ReadImageSetFile(f.set, onDisk));
    QCOMPARE(FormatImageSetText(onDisk), FormatImageSetText(f.doc.imageSet()));
}

void ImageSetProcessorsTest::batchCancelInSecondFileReloadsTheSet()
{
    Fixture f;
    QVERIFY(WriteGeoTiff(f.dir.file("first.tif"), 300, 200));
    // At 400 pixels a tile, 3000 pixels need eight tiles each way, 64 in all, which leaves time to
    // cancel while this file is being worked on.
    QVERIFY(WriteGeoTiff(f.dir.file("second.tif"), 3000, 3000, 5000.0));
    QVERIFY(WriteGeoTiff(f.dir.file("third.tif"), 300, 200, 1000.0));
    f.doc.openImageDatabase(f.set);
    f.interaction.openManyAnswers.enqueue({QString::fromStdString(f.dir.file("first.tif")),
                                           QString::fromStdString(f.dir.file("second.tif")),
                                           QString::fromStdString(f.dir.file("third.tif"))});
    QString cancelledText;
    f.interaction.dialogHandler = [&](QDialog& d) {
        auto* dialog = qobject_cast<ProcessMultipleImagesDialog*>(&d);
        dialog->setEndPause(20);
        dialog->selectFiles();
        dialog->options()->tractlogButton()->click();  // 400-pixel tiles: many of them
        dialog->processButton()->click();
        // Waiting for the first image to be counted puts the cancel after a finished file, so the
        // case can tell what is kept from what is dropped.
        static_cast<void>(QTest::qWaitFor([dialog] { return dialog->imagesAdded() == 1; }, 60000));
        dialog->exitButton()->click();
        QTest::qWait(300);
        cancelledText = dialog->statusText()->text();
        return WaitForEnd(*dialog);
    };
    f.doc.onAddMultipleImagesToSet();
    QVERIFY2(cancelledText.startsWith(QStringLiteral("Cancelled")), qPrintable(cancelledText));
    // The finished first file stays in the set, while the second, cut off midway, leaves no
    // record. At 300 x 200 the first fits in one 400-pixel tile, hence the single sub-image.
    QCOMPARE(f.doc.imageSet().images.size(), size_t(1));
    QCOMPARE(f.doc.imageSet().images[0]->fileName, std::string("first.tif"));
    QCOMPARE(f.doc.imageSet().subImages.size(), size_t(1));
    // Tractlog writes BMP, so a started third file would show up under this name.
    QVERIFY(!FileExists(f.dir.file("sets/thirdr1c1.bmp")));
}

void ImageSetProcessorsTest::unreadableDatabaseIsNeverAdopted_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("a folder, not a file") << "folder";
    QTest::newRow("cut short") << "short";
    QTest::newRow("no read permission") << "unreadable";
}

void ImageSetProcessorsTest::unreadableDatabaseIsNeverAdopted()
{
    QFETCH(QString, damage);
    Fixture f;
    ImageSetLists good;
    good.images.push_back(std::make_shared<CSIMLib>());
    good.images[0]->fileName = "kept.tif";
    QVERIFY(WriteImageSetFile(f.set, good));
    // A good set is open before the bad one is tried, so the checks at the end can show that it
    // stays in place.
    f.doc.openImageDatabase(f.set);
    const std::string bad = f.dir.file("bad.idb");
    // The leading 3 is followed by a single image line, so the text ends before it is complete.
    const std::string badText = "3\r\na.tif,/p,1.00,2.00,0.50,10,10,6,1\r\n";
    if (damage == "folder") {
        QVERIFY(::mkdir(bad.c_str(), 0755) == 0);
    } else {
        QVERIFY(WriteAllText(bad, badText));
        if (damage == "unreadable") {
            ::chmod(bad.c_str(), 0);
            // Mode 0 shuts out the file's owner but not root, for whom the file would open and the
            // row would test nothing.
            if (::geteuid() == 0)
                QSKIP("permissions do not stop the superuser");
        }
    }
    f.doc.openImageDatabase(bad);
    QCOMPARE(f.interaction.messages.size(), 1);
    QVERIFY(f.interaction.messages[0].text.startsWith("The image database could not be read"));
    // Path and lists must both still belong to the good set; a new path with the old lists would
    // direct later writes to the wrong file.
    QCOMPARE(f.doc.openDatabasePath(), f.set);
    QCOMPARE(f.doc.imageSet().images.size(), size_t(1));
    QCOMPARE(f.doc.imageSet().images[0]->fileName, std::string("kept.tif"));
    // The refused file must not be rewritten either. Only this row can check it, as the other two
    // leave nothing that can be read back.
    if (damage == "short")
        QCOMPARE(ReadAllText(bad), badText);
}

QTEST_MAIN(ImageSetProcessorsTest)
#include "image_set_processors_test.moc"
