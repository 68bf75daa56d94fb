// The Tools dialogs through the document and the scripted interaction: Change
// Resolution, Clip Selection Information, the World File Editor with its scale factor,
// Geo-reference by User Points with the Point Coordinates dialog, Image Properties;
// their worked examples, failed writes, refusals and keyboard/assistive names.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <cmath>
#include <functional>

#include "app/tiff_doc.h"
#include "base/c_format.h"
#include "geo/crs.h"
#include "geo/image_loader.h"
#include "geo/projection.h"
#include "geo/world_file.h"
#include "scripted_interaction.h"
#include "test_support.h"
#include "ui/change_resolution_dialog.h"
#include "ui/clip_selection_dialog.h"
#include "ui/image_output.h"
#include "ui/image_properties_dialog.h"
#include "ui/point_coordinates_dialog.h"
#include "ui/view_math.h"
#include "ui/world_file_editor.h"

namespace {

std::string Str(const QString& s) { return s.toStdString(); }

Colour PatternColour(uint32_t x, uint32_t y)
{
    // The low byte is x mod 256, the next y mod 256, and the third holds the two quotients: (300,
    // 260) gives 44, 4 and 1 * 16 + 1 = 17. Colours are unique while x and y stay below 4096, so a
    // pixel taken from a wrong place has a wrong colour.
    return (x % 256) | ((y % 256) << 8) | (((x / 256) * 16 + y / 256) << 16);
}

/// A pattern image written in the format its name asks for.
bool WritePatternImage(const std::string& path, uint32_t width, uint32_t height)
{
    // The callers' file names decide the format, so the same pattern can be had as BMP, JPEG or
    // TIFF. False means that either the image could not be created or the file not written.
    CRasterImage image;
    if (!image.Create(width, height, 24))
        return false;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.SetPixel(x, y, PatternColour(x, y));
    return WriteImageByType(path, image);
}

/// Opens a pattern BMP with a world file (origin 500000, 4000000; pixels 0.5) in `doc`.
void OpenPlacedImage(TIFFDoc& doc, ScriptedInteraction& ui, const QTemporaryDir& dir, uint32_t width, uint32_t height,
                     const QString& name = QStringLiteral("ortho.bmp"))
{
    const std::string path = Str(dir.filePath(name));
    QVERIFY(WritePatternImage(path, width, height));
    // The world file's extension follows the image type, for example ".bpw" for a BMP and ".jgw"
    // for a JPEG. It has to exist before the image is opened, as the document takes the position
    // from it then.
    QVERIFY(WriteWorldFile(WorldFileName(path, ClassifyImageFile(path)), 0.5, 0.5, 500000.0, 4000000.0));
    doc.openImageFile(path);
    QVERIFY(doc.image().isOpen());
    // Messages from opening the image are dropped, so the tests can count and compare only those
    // of the dialog they drive.
    ui.messages.clear();
}

/// Waits for a dialog's worker to finish; the dialog's result comes back.
template <typename Dialog>
int FinishProcessing(Dialog& dialog)
{
    // The wait keeps the event loop running, so the worker's end can reach the dialog, and it
    // returns at once if nothing is being written. After 30 seconds it gives up with a warning,
    // and the result returned is then the one the dialog has at that moment.
    if (!QTest::qWaitFor([&dialog] { return !dialog.isProcessing(); }, 30000))
        qWarning("the dialog is still writing");
    return dialog.result();
}

QString AccessibleName(QWidget* widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    // A widget without an accessible interface gives an empty name, which fails a comparison
    // instead of crashing.
    return iface ? iface->text(QAccessible::Name) : QString();
}

/// The texts of the labels that assistive technology reports as labelling `widget`.
QStringList LabelledBy(QWidget* widget)
{
    QStringList texts;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface)
        return texts;
    // All relations are asked for and then narrowed by role: only related objects that are static
    // text, as a QLabel is, add their text. No interface or no label gives an empty list.
    for (const auto& [other, relation] : iface->relations(QAccessible::AllRelations))
        if (other->role() == QAccessible::StaticText)
            texts << other->text(QAccessible::Name);
    return texts;
}

}  // namespace

// The tests drive dialogs in two ways: through the document, where `dialogHandler` acts while the
// dialog is open, or by building the dialog directly. What was seen is stored in locals and
// checked after the dialog, together with the files on disk.
class ImageToolsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void proposedOutputNames_data();
    void proposedOutputNames();
    void changeResolution_data();
    void changeResolution();
    void changeResolutionFailures_data();
    void changeResolutionFailures();
    void changeResolutionTypedDivisor();
    void changeResolutionAverages();
    void closeDuringProcessingLeavesNoFile();
    void dialogsWriteTheEditedPixels();
    void clipSelection_data();
    void clipSelection();
    void clipSelectionFailures_data();
    void clipSelectionFailures();
    void existingOutputReplacedOnlyAfterYes_data();
    void existingOutputReplacedOnlyAfterYes();
    void worldFileEditor_data();
    void worldFileEditor();
    void worldFileEditorSaveFailureKeepsItOpen();
    void worldFileEditorImport();
    void worldFileEditorScaleChangesTheUnitOfThePrj();
    void worldFileEditorShowsDegreesAndReadsThemBack();
    void clipSelectionInDegreesListsWhatItWrites();
    void pointCoordinatesShowEveryDigitTyped();
    void referencePoints_data();
    void referencePoints();
    void referencePointsInOneColumnRestart();
    void imageProperties_data();
    void imageProperties();
    void controlsAreNamedByTheirLabels();
};

// Runs once before the tests and points QStandardPaths at its test locations, so nothing that goes
// through it touches the user's own settings or data.
void ImageToolsTest::initTestCase() { QStandardPaths::setTestModeEnabled(true); }

void ImageToolsTest::proposedOutputNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");
    QTest::newRow("reduction") << "/maps/ortho.tif"
                               << "_SS1"
                               << "/maps/ortho_SS1.tif";
    // Regression: every "." of the path took "_SS1", folder names included.
    QTest::newRow("dotted folder") << "/my.maps/ortho.tif"
                                   << "_SS1"
                                   << "/my.maps/ortho_SS1.tif";
    // Only the last dot of the file name starts the extension, so "site.v2.jpg" keeps ".v2" in
    // front of the suffix.
    QTest::newRow("two dots in the name") << "/d/site.v2.jpg"
                                          << "_SS1"
                                          << "/d/site.v2_SS1.jpg";
    QTest::newRow("crop") << "/data/site.jpg"
                          << "_Clp"
                          << "/data/site_Clp.jpg";
    // With no dot after the last slash there is no extension, and the suffix goes to the end of
    // the path; the dot in the folder name must not be taken for one.
    QTest::newRow("name without extension in a dotted folder") << "/my.maps/ortho"
                                                               << "_Clp"
                                                               << "/my.maps/ortho_Clp";
}

void ImageToolsTest::proposedOutputNames()
{
    QFETCH(QString, path);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(InsertBeforeExtension(Str(path), Str(suffix))), expected);
}

void ImageToolsTest::changeResolution_data()
{
    QTest::addColumn<int>("divisor");
    QTest::addColumn<bool>("worldFile");
    QTest::addColumn<bool>("openAfter");
    QTest::addColumn<QString>("worldText");  // empty: no world file
    QTest::addColumn<QStringList>("messages");
    // The pixel size grows with the divisor, 0.5 * 3 = 1.50, while the corner stays at 500000,
    // 4000000, because the reduced image begins at the same upper-left point.
    QTest::newRow("1/3, world file, re-opened")
        << 3 << true << true << "1.50\r\n0.00\r\n0.00\r\n-1.50\r\n500000.00\r\n4000000.00\r\n"
        << QStringList();
    QTest::newRow("1/4 of 0.5 gives 2.00")
        << 4 << true << true << "2.00\r\n0.00\r\n0.00\r\n-2.00\r\n500000.00\r\n4000000.00\r\n"
        << QStringList();
    QTest::newRow("1/1 full-size copy") << 1 << true << false
                                        << "0.50\r\n0.00\r\n0.00\r\n-0.50\r\n500000.00\r\n4000000.00\r\n"
                                        << QStringList();
    // The new BMP has no world file beside it, so opening it again brings up the one message. The
    // text is compared exactly, spelling included.
    QTest::newRow("re-opened without world file")
        << 3 << false << true << QString() << QStringList{QStringLiteral("Georefence file not found.")};
    QTest::newRow("not re-opened") << 2 << false << false << QString() << QStringList();
}

void ImageToolsTest::changeResolution()
{
    QFETCH(int, divisor);
    QFETCH(bool, worldFile);
    QFETCH(bool, openAfter);
    QFETCH(QString, worldText);
    QFETCH(QStringList, messages);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    OpenPlacedImage(doc, ui, dir, 1000, 750);
    // The count of openings before the dialog; one more afterwards shows that the result was
    // opened, even where path or size alone would not tell.
    const uint64_t source = doc.imageOpenings();

    QString statusText;
    ui.dialogHandler = [&](QDialog& d) -> int {
        auto* dialog = qobject_cast<ChangeResolutionDialog*>(&d);
        // A dialog of another type is turned away, and the comparison of `statusText` below then
        // fails because it was never filled.
        if (!dialog)
            return int(QDialog::Rejected);
        // The box lists the divisors from 1 upwards, so divisor 3 is at index 2.
        dialog->divisorBox()->setCurrentIndex(divisor - 1);
        dialog->worldFileBox()->setChecked(worldFile);
        dialog->openAfterBox()->setChecked(openAfter);
        QTest::mouseClick(dialog->processButton(), Qt::LeftButton);
        // Writing goes on in a worker after the click, so the status text and the result are read
        // only once it has finished.
        const int result = FinishProcessing(*dialog);
        statusText = dialog->statusLabel()->text();
        return result;
    };
    doc.onChangeResolution();
    QCOMPARE(ui.dialogTitles, QStringList{QStringLiteral("Change Resolution")});
    QCOMPARE(statusText, QStringLiteral("Complete!"));
    QCOMPARE(ui.messageTexts(), messages);

    const std::string out = Str(dir.filePath(QStringLiteral("ortho_SS1.bmp")));
    CRasterImage written;
    QVERIFY(ReadImageByType(out, ImageType::Bmp, written));
    // Integer division drops an incomplete last column or row: 1000 / 3 gives 333 columns, and the
    // source's column 999 is not used.
    QCOMPARE(written.width, 1000u / divisor);
    QCOMPARE(written.height, 750u / divisor);
    // Each output pixel is the upper-left pixel of its block: (332, 249) is (996, 747) for 1/3.
    const uint32_t lastX = written.width - 1, lastY = written.height - 1;
    QCOMPARE(written.GetPixel(lastX, lastY), PatternColour(lastX * divisor, lastY * divisor));
    QCOMPARE(written.GetPixel(0, 0), PatternColour(0, 0));
    const std::string world = Str(dir.filePath(QStringLiteral("ortho_SS1.bpw")));
    // A missing world file is turned into an empty text, which equals the null QString of the rows
    // without one. One comparison thus checks both the contents and the absence.
    QCOMPARE(QString::fromStdString(FileExists(world) ? ReadAllText(world) : std::string()), worldText);

    QCOMPARE(doc.imageOpenings(), openAfter ? source + 1 : source);
    if (openAfter) {
        QCOMPARE(doc.imagePath(), out);
        QCOMPARE(doc.image().width(), written.width);
        QVERIFY(doc.title().endsWith(QDir::toNativeSeparators(QString::fromStdString(out)) + ")"));
    }
}

void ImageToolsTest::changeResolutionAverages()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    OpenPlacedImage(doc, ui, dir, 90, 60);
    // Starts as the method that is not expected, so the check for Nearest passes only if the
    // handler has really read the dialog.
    ReduceMethod offered = ReduceMethod::Average;
    ui.dialogHandler = [&](QDialog& d) -> int {
        auto* dialog = qobject_cast<ChangeResolutionDialog*>(&d);
        if (!dialog)
            return int(QDialog::Rejected);
        offered = dialog->method();
        // Index 2 is divisor 3, so 90 by 60 becomes 30 by 20 and the blocks fit without a
        // remainder. Index 1 of the method box is averaging.
        dialog->divisorBox()->setCurrentIndex(2);
        dialog->methodBox()->setCurrentIndex(1);
        dialog->openAfterBox()->setChecked(false);
        QTest::mouseClick(dialog->processButton(), Qt::LeftButton);
        return FinishProcessing(*dialog);
    };
    doc.onChangeResolution();
    QCOMPARE(offered, ReduceMethod::Nearest);  // the default
    CRasterImage written;
    QVERIFY(ReadImageByType(Str(dir.filePath(QStringLiteral("ortho_SS1.bmp"))), ImageType::Bmp, written));
    QCOMPARE(written.width, 30u);
    // Each output pixel is the rounded mean of its 3 x 3 block.
    for (uint32_t y = 0; y < written.height; y += 7)
        for (uint32_t x = 0; x < written.width; x += 5)
            for (int c = 0; c < 24; c += 8) {
                // `d` walks the nine pixels of the block, d % 3 across and d / 3 down, for one
                // colour byte at a time. Adding 4 before dividing by 9 rounds to the nearest
                // value. For x = 5 the low bytes are 15, 16 and 17 in three rows, sum 144, and 148
                // / 9 gives 16.
                uint32_t sum = 0;
                for (uint32_t d = 0; d < 9; ++d)
                    sum += (PatternColour(3 * x + d % 3, 3 * y + d / 3) >> c) & 0xff;
                QCOMPARE((written.GetPixel(x, y) >> c) & 0xff, (sum + 4) / 9);
            }
}

void ImageToolsTest::changeResolutionFailures_data()
{
    QTest::addColumn<QString>("output");  // chosen in Save New Image As; "" keeps the proposal
    QTest::addColumn<bool>("close");  // press Close instead of Process Image
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message");  // start of the one message shown; "" for none
    QTest::addColumn<bool>("imageWritten");
    QTest::newRow("Close after changing the divisor") << QString() << true << false << QString() << false;
    // Regression: an output type that writes nothing ended the dialog as if written.
    QTest::newRow("GIF refused, dialog stays open")
        << "pic.gif" << false << false << "%1 cannot be written: GIF files not supported" << false;
    // Regression: a failed write showed "Complete!" and left the dialog as if done.
    QTest::newRow("read-only folder") << "{ro}/small.bmp" << false << false
                                      << "The image could not be written: " << false;
    // The image itself is written here, so the dialog still ends as accepted with "Complete!";
    // only the world file is reported. It is the one row with both a message and an image.
    QTest::newRow("world file cannot be created")
        << "blocked.bmp" << false << true << "Unable to Create World File" << true;
}

void ImageToolsTest::changeResolutionFailures()
{
    QFETCH(QString, output);
    QFETCH(bool, close);
    QFETCH(bool, accepted);
    QFETCH(QString, message);
    QFETCH(bool, imageWritten);
    QTemporaryDir dir;
    TempDir scratch;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    OpenPlacedImage(doc, ui, dir, 60, 40);
    // A folder takes the name of the world file that belongs to "blocked.bmp", so creating that
    // file fails even for a user who may write everywhere in the temporary folder.
    QVERIFY(mkdir(Str(dir.filePath(QStringLiteral("blocked.bpw"))).c_str(), 0755) == 0);
    // The data rows cannot know the read-only folder, which is made while the test runs, so they
    // carry a placeholder. The result begins with "/" and is used as it is below; other names are
    // put into `dir`.
    output.replace(QStringLiteral("{ro}"), QString::fromStdString(ReadOnlyFolder(scratch)));
    const QString outputPath = output.isEmpty() ? dir.filePath(QStringLiteral("ortho_SS1.bmp"))
                                                : (output.startsWith('/') ? output : dir.filePath(output));
    // A save answer is queued just in the rows that press Save As; with an empty `output` the
    // proposed name ortho_SS1.bmp is the path to check.
    if (!output.isEmpty())
        ui.saveAnswers.enqueue({outputPath, {}});

    QString statusText;
    ui.dialogHandler = [&](QDialog& d) -> int {
        auto* dialog = qobject_cast<ChangeResolutionDialog*>(&d);
        dialog->divisorBox()->setCurrentIndex(1);
        dialog->openAfterBox()->setChecked(false);
        if (!output.isEmpty())
            QTest::mouseClick(dialog->saveAsButton(), Qt::LeftButton);
        // In the Close row nothing is being written, so FinishProcessing returns at once with the
        // result of closing.
        QTest::mouseClick(close ? dialog->closeButton() : dialog->processButton(), Qt::LeftButton);
        const int result = FinishProcessing(*dialog);
        statusText = dialog->statusLabel()->text();
        return result;
    };
    doc.onChangeResolution();
    QCOMPARE(ui.dialogTitles.size(), 1);
    if (message.isEmpty()) {
        QVERIFY(ui.messages.isEmpty());
    } else {
        QCOMPARE(ui.messages.size(), 1);
        // The expected text may need the full output path, which is known only now and is put in
        // with the separators of the platform.
        if (message.contains(QStringLiteral("%1")))
            message = message.arg(QDir::toNativeSeparators(outputPath));
        // Only the beginning is compared, because what follows the expected text can differ, such
        // as the reason for a failed write.
        QVERIFY2(ui.messages.front().text.startsWith(message), qPrintable(ui.messages.front().text));
    }
    // Holds in both directions: "Complete!" must appear when the dialog ends as accepted and must
    // not appear in any other row.
    QCOMPARE(statusText == QStringLiteral("Complete!"), accepted);
    QCOMPARE(FileExists(Str(outputPath)), imageWritten);
    // No file with the ending ".tmp" may be left, whether the write succeeded, failed or was never
    // started.
    QCOMPARE(CountFilesEndingWith(Str(dir.path()), ".tmp"), size_t{0});
    QVERIFY(doc.image().isOpen());
}

void ImageToolsTest::changeResolutionTypedDivisor()
{
    CRasterImage image;
    QVERIFY(image.Create(1000, 750, 24));
    ScriptedInteraction ui;
    ChangeResolutionDialog dialog(ui, {}, MemoryPixels(image, false), "/d/a.tif");
    // The dialog proposes its output name from the source path as soon as it is built; neither
    // path needs to exist, as nothing is written in this test.
    QCOMPARE(dialog.outputPath(), std::string("/d/a_SS1.tif"));
    QCOMPARE(dialog.worldFileBox()->isChecked(), true);
    QCOMPARE(dialog.openAfterBox()->isChecked(), true);
    QLineEdit* edit = dialog.divisorBox()->lineEdit();
    edit->clear();
    // The typed 5 takes effect without Enter, and the size labels follow: 1000 / 5 = 200 and 750 /
    // 5 = 150.
    QTest::keyClicks(edit, QStringLiteral("5"));
    QCOMPARE(dialog.divisor(), 5);
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("newWidth"))->text(), QStringLiteral("200"));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("newHeight"))->text(), QStringLiteral("150"));
    // A divisor outside 1 to 6 is not taken.
    for (const QString& typed : {QStringLiteral("9"), QStringLiteral("0"), QStringLiteral("-"), QStringLiteral("x")}) {
        // Clearing leaves the box empty for a moment and the typed text is then refused, so
        // `divisor()` has to keep the last valid value, 5, through both steps.
        edit->clear();
        QTest::keyClicks(edit, typed);
        QCOMPARE(dialog.divisor(), 5);
    }
}

void ImageToolsTest::dialogsWriteTheEditedPixels()
{
    // The dialogs write the image as edited, from its source and its recorded edits.
    QTemporaryDir dir;
    CRasterImage image;
    QVERIFY(image.Create(40, 30, 24));
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            image.SetPixel(x, y, PatternColour(x, y));
    image.geo = {500000.0, 4000000.0, 0.5, 0.5};
    // The edits are only recorded beside the source pixels; `image` itself stays unedited. The
    // dialogs must apply them while writing, or the output would show the plain pattern.
    ImagePixels pixels = MemoryPixels(image, true);
    pixels.edits.addGreyscale();
    pixels.edits.addBrightness(-30);
    // The expected picture is made by carrying out the same two edits on a copy, in the same order
    // as they are recorded above.
    CRasterImage edited = image;
    edited.ConvertToGrey();
    edited.AdjustBrightness(-30);
    ScriptedInteraction ui;

    const std::string path = Str(dir.filePath(QStringLiteral("a.bmp")));
    ChangeResolutionDialog change(ui, {}, pixels, path);
    change.divisorBox()->setCurrentIndex(1);
    QTest::mouseClick(change.processButton(), Qt::LeftButton);
    QCOMPARE(FinishProcessing(change), int(QDialog::Accepted));
    CRasterImage reduced;
    QVERIFY(ReadImageByType(change.outputPath(), ImageType::Bmp, reduced));
    QCOMPARE(reduced.width, 20u);
    // With divisor 2 the output is 20 by 15, and its last pixel (19, 14) comes from (38, 28), the
    // upper-left pixel of its block.
    QCOMPARE(reduced.GetPixel(19, 14), edited.GetPixel(38, 28));

    CropSelection selection;
    selection.left = 10;
    selection.top = 5;
    selection.width = 12;
    selection.height = 9;
    selection.outputPath = path;
    const std::string cropPath = Str(dir.filePath(QStringLiteral("cut.bmp")));
    // The callback answers with a fixed path in place of the save-file dialog. It holds `cropPath`
    // by reference, so that string has to live as long as `clip`.
    ClipSelectionDialog clip(
        ui, [&cropPath](const std::string&) { return cropPath; }, selection, pixels);
    QTest::mouseClick(clip.saveAsButton(), Qt::LeftButton);
    QCOMPARE(FinishProcessing(clip), int(QDialog::Accepted));
    CRasterImage cut;
    QVERIFY(ReadImageByType(cropPath, ImageType::Bmp, cut));
    QCOMPARE(cut.width, 12u);
    QCOMPARE(cut.GetPixel(0, 0), edited.GetPixel(10, 5));
    // The far corner of the 12 by 9 cut is (11, 8), which is (10 + 11, 5 + 8) = (21, 13) in the
    // source; together with the first corner it shows an offset or size that is wrong by one.
    QCOMPARE(cut.GetPixel(11, 8), edited.GetPixel(21, 13));
}

void ImageToolsTest::closeDuringProcessingLeavesNoFile()
{
    QTemporaryDir dir;
    CRasterImage image;
    // Nine million pixels are meant to keep the worker busy until Close is pressed; the check of
    // `isProcessing()` below proves that it was still at work.
    QVERIFY(image.Create(3000, 3000, 24));
    image.geo = {0.0, 0.0, 1.0, 1.0};
    ScriptedInteraction ui;
    const std::string path = Str(dir.filePath(QStringLiteral("big.tif")));
    ChangeResolutionDialog dialog(ui, {}, MemoryPixels(image, true), path);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QTest::mouseClick(dialog.processButton(), Qt::LeftButton);
    QVERIFY(dialog.isProcessing());
    QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
    // The files may be looked at only after the worker has stopped; before that a temporary file
    // could still be there.
    FinishProcessing(dialog);
    // Closing while the worker runs must end the dialog exactly once, not at the click and again
    // when the worker stops.
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!FileExists(Str(dir.filePath(QStringLiteral("big_SS1.tif")))));
    QVERIFY(!FileExists(Str(dir.filePath(QStringLiteral("big_SS1.tfw")))));
    QCOMPARE(CountFilesEndingWith(Str(dir.path()), ".tmp"), size_t{0});
}

void ImageToolsTest::clipSelection_data()
{
    QTest::addColumn<QString>("chosen");  // answer of the save-file dialog
    QTest::addColumn<bool>("worldFile");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("worldText");
    QTest::addColumn<QStringList>("messages");
    // The cut begins at column 200 and row 300 of an image with 0.5 pixels: 500000 + 200 * 0.5 =
    // 500100.00 and 4000000 - 300 * 0.5 = 3999850.00. The pixel size is unchanged, as cropping
    // does not scale.
    QTest::newRow("BMP with world file") << "cut.bmp" << true << "cut.bmp"
                                         << "0.50\r\n0.00\r\n0.00\r\n-0.50\r\n500100.00\r\n3999850.00\r\n"
                                         << QStringList();
    QTest::newRow("no extension gives JPEG") << "cut" << true << "cut.jpg"
                                             << "0.50\r\n0.00\r\n0.00\r\n-0.50\r\n500100.00\r\n3999850.00\r\n"
                                             << QStringList();
    // This message is worded and capitalised differently from the one after Change Resolution, and
    // both are compared exactly, so the two texts cannot be exchanged.
    QTest::newRow("no world file, re-open reports it")
        << "cut.jpg" << false << "cut.jpg" << QString() << QStringList{QStringLiteral("Georefence File not Found")};
    // Regression: a TIFF cut from a placed image was written without GeoTIFF tags.
    QTest::newRow("TIFF without world file carries its GeoTIFF tags")
        << "cut.tif" << false << "cut.tif" << QString() << QStringList();
}

void ImageToolsTest::clipSelection()
{
    QFETCH(QString, chosen);
    QFETCH(bool, worldFile);
    QFETCH(QString, written);
    QFETCH(QString, worldText);
    QFETCH(QStringList, messages);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    OpenPlacedImage(doc, ui, dir, 400, 400);
    GeoReference geo = doc.image().geo();
    // The rectangle runs from (200, 300) to (300, 350) at zoom 1.0, with the right and lower edges
    // outside it, which gives 100 by 50 pixels.
    CropSelection selection = ComputeCropSelection(200, 300, 300, 350, 1.0, 400, 400, geo, geo);
    // The selection starts with the source's path; the dialog makes its proposal ortho_Clp.bmp
    // from it.
    selection.outputPath = doc.imagePath();
    ui.saveAnswers.enqueue({dir.filePath(chosen), {}});

    QStringList listed;
    QString proposed;
    ui.dialogHandler = [&](QDialog& d) -> int {
        auto* dialog = qobject_cast<ClipSelectionDialog*>(&d);
        // The list and the proposed path are read before the button is pressed, so they show what
        // the user sees before deciding.
        for (int i = 0; i < dialog->worldFileList()->count(); ++i)
            listed << dialog->worldFileList()->item(i)->text();
        proposed = dialog->pathEdit()->text();
        dialog->worldFileBox()->setChecked(worldFile);
        QTest::mouseClick(dialog->saveAsButton(), Qt::LeftButton);
        return FinishProcessing(*dialog);
    };
    doc.cropSelectionMade(selection);
    QCOMPARE(ui.dialogTitles, QStringList{QStringLiteral("Clip Selection Information")});
    // Regression: line 4 was listed as +0.5000 while the file holds -0.50; the lines are
    // listed as the world file written beside the cut-out holds them.
    QCOMPARE(listed, (QStringList{"0.50", "0.00", "0.00", "-0.50", "500100.00", "3999850.00"}));
    QCOMPARE(proposed, QDir::toNativeSeparators(dir.filePath(QStringLiteral("ortho_Clp.bmp"))));
    QCOMPARE(ui.saveCalls.size(), 1);
    QCOMPARE(ui.saveCalls.front().initialFilter, QStringLiteral("BMP File (*.bmp) (*.bmp)"));
    QCOMPARE(ui.messageTexts(), messages);

    const std::string out = Str(dir.filePath(written));
    CRasterImage cut;
    QVERIFY(ReadImageByType(out, ClassifyImageFile(out), cut));
    QCOMPARE(cut.width, 100u);
    QCOMPARE(cut.height, 50u);
    // Pixels are compared exactly only for BMP. JPEG changes colours when it is written, so for
    // the other types the size alone is checked here.
    if (ClassifyImageFile(out) == ImageType::Bmp) {
        QCOMPARE(cut.GetPixel(0, 0), PatternColour(200, 300));
        QCOMPARE(cut.GetPixel(99, 49), PatternColour(299, 349));
    }
    const std::string world = WorldFileName(out, ClassifyImageFile(out));
    QCOMPARE(QString::fromStdString(FileExists(world) ? ReadAllText(world) : std::string()), worldText);
    if (!worldText.isEmpty())
        QCOMPARE(listed.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"), worldText);
    // One opening came from OpenPlacedImage and the second from opening the cut-out.
    QCOMPARE(doc.imageOpenings(), uint64_t{2});
    QCOMPARE(doc.imagePath(), out);
}

void ImageToolsTest::clipSelectionFailures_data()
{
    QTest::addColumn<QString>("chosen");  // "" cancels the save-file dialog
    QTest::addColumn<QString>("message");
    QTest::newRow("save dialog cancelled") << QString() << QString();
    QTest::newRow("GIF refused") << "cut.gif"
                                 << "cannot be written: GIF files not supported";
    QTest::newRow("read-only folder") << "{ro}/cut.bmp"
                                      << "The image could not be written: ";
}

void ImageToolsTest::clipSelectionFailures()
{
    QFETCH(QString, chosen);
    QFETCH(QString, message);
    QTemporaryDir dir;
    TempDir scratch;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    OpenPlacedImage(doc, ui, dir, 40, 40);
    const GeoReference geo = doc.image().geo();
    CropSelection selection = ComputeCropSelection(2, 3, 12, 8, 1.0, 40, 40, geo, geo);
    selection.outputPath = doc.imagePath();
    chosen.replace(QStringLiteral("{ro}"), QString::fromStdString(ReadOnlyFolder(scratch)));
    // An empty choice must stay empty, since it stands for a cancelled save-file dialog; joined to
    // the folder it would become a real path.
    const QString chosenPath = chosen.isEmpty() || chosen.startsWith('/') ? chosen : dir.filePath(chosen);
    ui.saveAnswers.enqueue({chosenPath, {}});

    bool stayedOpen = false;
    QString pathShown;
    ui.dialogHandler = [&](QDialog& d) -> int {
        auto* dialog = qobject_cast<ClipSelectionDialog*>(&d);
        QTest::mouseClick(dialog->saveAsButton(), Qt::LeftButton);
        FinishProcessing(*dialog);
        // A QDialog's result is Rejected until it is accepted, so after the click this says that
        // the dialog has not been accepted. Cancel is pressed only afterwards, so its own result
        // cannot be mistaken for this one.
        stayedOpen = dialog->result() == QDialog::Rejected && !dialog->openAfter();
        pathShown = dialog->pathEdit()->text();
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        return dialog->result();
    };
    doc.cropSelectionMade(selection);
    QVERIFY(stayedOpen);
    // After a cancelled save-file dialog the path field must still show the proposal and not the
    // empty answer.
    if (chosen.isEmpty())
        QCOMPARE(pathShown, QDir::toNativeSeparators(dir.filePath(QStringLiteral("ortho_Clp.bmp"))));
    QCOMPARE(ui.messages.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty())
        QVERIFY2(ui.messages.front().text.contains(message), qPrintable(ui.messages.front().text));
    if (!chosenPath.isEmpty())
        QVERIFY(!FileExists(Str(chosenPath)));
    // For "cut.gif" and the cancelled row too, no world file may appear beside an image that was
    // not written.
    QVERIFY(!FileExists(Str(dir.filePath(QStringLiteral("cut.bpw")))));
    QCOMPARE(CountFilesEndingWith(Str(dir.path()), ".tmp"), size_t{0});
    QVERIFY(doc.image().isOpen());
}

void ImageToolsTest::existingOutputReplacedOnlyAfterYes_data()
{
    QTest::addColumn<bool>("crop");  // else Change Resolution under its proposed name
    QTest::addColumn<bool>("answerYes");
    QTest::newRow("crop, no") << true << false;
    QTest::newRow("crop, yes") << true << true;
    QTest::newRow("change resolution, no") << false << false;
    QTest::newRow("change resolution, yes") << false << true;
}

void ImageToolsTest::existingOutputReplacedOnlyAfterYes()
{
    // Regression: a second crop under the proposed name, and Change Resolution's output,
    // replaced the earlier file and its world file without a question.
    QFETCH(bool, crop);
    QFETCH(bool, answerYes);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    OpenPlacedImage(doc, ui, dir, 40, 40);
    const QString name = crop ? QStringLiteral("ortho_Clp.bmp") : QStringLiteral("ortho_SS1.bmp");
    const std::string out = Str(dir.filePath(name));
    const std::string world = WorldFileName(out, ImageType::Bmp);
    // The earlier files hold plain text instead of an image, so any replacement, even one with the
    // same picture, can be told from the original.
    QVERIFY(WriteAllText(out, "an earlier result"));
    QVERIFY(WriteAllText(world, "its world file"));
    // The first queued answer goes to the question whether to replace the file, so that question
    // has to be the first message shown.
    ui.messageAnswers.enqueue(answerYes ? QMessageBox::Yes : QMessageBox::No);
    ui.saveAnswers.enqueue({QString::fromStdString(out), {}});

    ui.dialogHandler = [&](QDialog& d) -> int {
        QPushButton* process = nullptr;
        // Both dialogs run through this one handler, and the button that starts writing has a
        // different name in each.
        if (auto* clip = qobject_cast<ClipSelectionDialog*>(&d))
            process = clip->saveAsButton();
        else if (auto* reduce = qobject_cast<ChangeResolutionDialog*>(&d))
            process = reduce->processButton();
        QTest::mouseClick(process, Qt::LeftButton);
        return crop ? FinishProcessing(*qobject_cast<ClipSelectionDialog*>(&d))
                    : FinishProcessing(*qobject_cast<ChangeResolutionDialog*>(&d));
    };
    if (crop) {
        const GeoReference geo = doc.image().geo();
        CropSelection selection = ComputeCropSelection(2, 3, 12, 8, 1.0, 40, 40, geo, geo);
        selection.outputPath = doc.imagePath();
        doc.cropSelectionMade(selection);
    } else {
        doc.onChangeResolution();
    }
    QVERIFY(!ui.messages.isEmpty());
    QCOMPARE(ui.messages.front().buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(ui.messages.front().text, QDir::toNativeSeparators(QString::fromStdString(out)) +
                                           QStringLiteral(" already exists.\nDo you want to replace it?"));
    if (answerYes) {
        CRasterImage written;
        QVERIFY(ReadImageByType(out, ImageType::Bmp, written));
        // The crop runs from column 2 to 12 and is 10 wide. Change Resolution keeps all 40 columns
        // because the handler leaves the divisor at its starting value.
        QCOMPARE(written.width, crop ? 10u : 40u);
        QVERIFY(ReadAllText(world) != "its world file");
    } else {
        // After No, image and world file must both be untouched; keeping only one of them would
        // leave a pair that does not belong together.
        QCOMPARE(ReadAllText(out), std::string("an earlier result"));
        QCOMPARE(ReadAllText(world), std::string("its world file"));
        QVERIFY(doc.image().isOpen());
    }
}

void ImageToolsTest::worldFileEditor_data()
{
    QTest::addColumn<QString>("yTyped");  // typed into Y Resolution; "" types nothing
    QTest::addColumn<bool>("metersToFeet");  // apply the preset once
    QTest::addColumn<bool>("answerYes");  // to "Save World File"
    QTest::addColumn<QStringList>("shown");  // X Res, Y Res, X Coord, Y Coord after the edits
    QTest::addColumn<QString>("worldText");  // "" when nothing is written
    QTest::newRow("Y typed negative is held as its magnitude")
        << "-0.25" << false << true << QStringList{"0.5000", "-0.25", "500000.0000", "4000000.0000"}
        << "0.50\r\n0.00\r\n0.00\r\n-0.25\r\n500000.00\r\n4000000.00\r\n";
    // All four values are multiplied by 3.2808333333: 500000 becomes 1640416.66665 and 4000000
    // becomes 13123333.3332. The resolution 0.5 becomes 1.64041666665 and is held to ten decimals
    // as 1.6404166666.
    QTest::newRow("meters to US feet")
        << QString() << true << true << QStringList{"1.6404166666", "1.6404166666", "1640416.66665", "13123333.3332"}
        << "1.6404166666\r\n0.00\r\n0.00\r\n-1.6404166666\r\n1640416.66665\r\n13123333.3332\r\n";
    QTest::newRow("No closes without applying")
        << "0.25" << false << false << QStringList{"0.5000", "0.25", "500000.0000", "4000000.0000"} << QString();
}

void ImageToolsTest::worldFileEditor()
{
    QFETCH(QString, yTyped);
    QFETCH(bool, metersToFeet);
    QFETCH(bool, answerYes);
    QFETCH(QStringList, shown);
    QFETCH(QString, worldText);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    OpenPlacedImage(doc, ui, dir, 20, 10, QStringLiteral("site.jpg"));
    const std::string world = Str(dir.filePath(QStringLiteral("site.jgw")));
    // The world file has given the image its position by now. Removing it means that a file found
    // after the dialog was written by the editor, and that No must leave none.
    QVERIFY(std::remove(world.c_str()) == 0);  // the editor writes it anew
    ui.messageAnswers.enqueue(answerYes ? QMessageBox::Yes : QMessageBox::No);

    QStringList fields;
    QStringList factorTexts;
    // The handler is entered a second time while the editor is still open: its Scale button shows
    // the scale factor dialog through the same interaction. Each call therefore first finds out
    // which dialog it has been given.
    ui.dialogHandler = [&](QDialog& d) -> int {
        if (auto* scale = qobject_cast<SetScaleFactorDialog*>(&d)) {
            // The factor is read before and after the preset button, to check the neutral start
            // 1.0000 as well as the preset itself.
            factorTexts << scale->factorEdit()->text();
            QTest::mouseClick(scale->meterToFeetButton(), Qt::LeftButton);
            factorTexts << scale->factorEdit()->text();
            scale->accept();
            return scale->result();
        }
        auto* editor = qobject_cast<WorldFileEditor*>(&d);
        if (!yTyped.isEmpty()) {
            // The field is emptied first, since typed keys are added to the text that is already
            // there.
            editor->field(WorldFileField::YResolution)->clear();
            QTest::keyClicks(editor->field(WorldFileField::YResolution), yTyped);
        }
        if (metersToFeet)
            QTest::mouseClick(editor->scaleButton(), Qt::LeftButton);
        for (WorldFileField f : {WorldFileField::XResolution, WorldFileField::YResolution, WorldFileField::XCoordinate,
                                 WorldFileField::YCoordinate})
            fields << editor->field(f)->text();
        QTest::mouseClick(editor->okButton(), Qt::LeftButton);
        return editor->result();
    };
    doc.onWorldFileEditor();
    QCOMPARE(fields, shown);
    if (metersToFeet)
        QCOMPARE(factorTexts, (QStringList{"1.0000", "3.2808333333"}));
    QCOMPARE(ui.messages.front().text, QStringLiteral("Save World File"));
    QCOMPARE(ui.messages.front().buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(QString::fromStdString(FileExists(world) ? ReadAllText(world) : std::string()), worldText);
    const GeoReference& geo = doc.image().geo();
    if (answerYes) {
        // The image takes the editor's values; the file holds them to ten decimals.
        GeoReference written;
        QVERIFY(ReadWorldFile(world, written));
        // The image keeps the editor's full values while the file rounds them, so the two are
        // compared with a tolerance of 1e-9 instead of exactly.
        QVERIFY(std::abs(geo.pixelSizeY - written.pixelSizeY) < 1e-9);
        QVERIFY(std::abs(geo.originY - written.originY) < 1e-9);
    } else {
        // The typed 0.25 must not reach the image after No; it keeps the 0.5 it was opened with.
        QCOMPARE(geo.pixelSizeY, 0.5);  // nothing applied
    }
}

void ImageToolsTest::worldFileEditorSaveFailureKeepsItOpen()
{
    TempDir scratch;
    ScriptedInteraction ui;
    // Two ways for saving to fail: no target path at all, and a path in a folder that cannot be
    // written to. Both must end in the same two messages and leave the editor unaccepted.
    for (const std::string& target : {std::string(), ReadOnlyFolder(scratch) + "/a.tfw"}) {
        WorldFileEditor editor(ui, {1, 0, 0, 1, 0, 0}, target);
        ui.messages.clear();
        QTest::mouseClick(editor.okButton(), Qt::LeftButton);
        QCOMPARE(editor.result(), int(QDialog::Rejected));
        // No answer is queued, and the attempt to save still follows, so the scripted interaction
        // lets the question pass; the failure is then reported as a second message.
        QCOMPARE(ui.messageTexts(), (QStringList{"Save World File", "Unable to Create World File"}));
        QVERIFY(target.empty() || !FileExists(target));
    }
    // Regression: a pixel size of 0 was written; the editor now names the fault.
    const std::string target = scratch.file("zero.tfw");
    WorldFileEditor editor(ui, {0, 0, 0, 0, 0, 0}, target);
    ui.messages.clear();
    // The refusal comes after the question and before anything is written, so no file with a zero
    // pixel size is left behind.
    QTest::mouseClick(editor.okButton(), Qt::LeftButton);
    QCOMPARE(editor.result(), int(QDialog::Rejected));
    QCOMPARE(ui.messageTexts(),
             (QStringList{"Save World File", QString::fromStdString(target) + ": a pixel size of 0 places no image"}));
    QVERIFY(!FileExists(target));
}

void ImageToolsTest::worldFileEditorImport()
{
    QTemporaryDir dir;
    const QString imported = dir.filePath(QStringLiteral("other.tfw"));
    // The imported text differs on purpose from what the editor writes: plain line feeds, "0.0"
    // for the rotations and a resolution with ten decimals.
    QVERIFY(WriteAllText(Str(imported), "0.3048006096\n0.0\n0.0\n-0.075\n512345.678\n4200000.75\n"));
    ScriptedInteraction ui;
    const std::string target = Str(dir.filePath(QStringLiteral("site.jgw")));
    WorldFileEditor editor(ui, {0, 0, 0, 0, 0, 0}, target);
    QCOMPARE(editor.field(WorldFileField::XResolution)->text(), QStringLiteral("0.0000"));
    QVERIFY(!editor.field(WorldFileField::Translation)->isEnabled());
    QVERIFY(!editor.field(WorldFileField::Rotation)->isEnabled());
    ui.openAnswers.enqueue(imported);
    QTest::mouseClick(editor.importButton(), Qt::LeftButton);
    // Each pattern is a filter pattern of its own.
    QCOMPARE(ui.openFilters.front(),
             QStringLiteral("TFW, JGW, and BPW Files (*.tfw *.jgw *.bpw *.j2w);;All Files (*)"));
    QCOMPARE(editor.field(WorldFileField::XResolution)->text(), QStringLiteral("0.3048006096"));
    // A field shows at least four decimals and no sign for the Y resolution, so -0.075 appears as
    // 0.0750. The file keeps the minus and at least two decimals, and is compared further down as
    // -0.075.
    QCOMPARE(editor.field(WorldFileField::YResolution)->text(), QStringLiteral("0.0750"));
    QTest::mouseClick(editor.okButton(), Qt::LeftButton);
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    // Saved into the image's world file, with every digit the imported file had.
    QCOMPARE(QString::fromStdString(ReadAllText(target)),
             QStringLiteral("0.3048006096\r\n0.00\r\n0.00\r\n-0.075\r\n512345.678\r\n4200000.75\r\n"));
    QVERIFY(!FileExists(Str(dir.filePath(QStringLiteral("site.prj")))));  // no coordinate system known

    // An image whose coordinate system is known gets its ".prj" beside the world file.
    WorldFileEditor placed(ui, {100, 0, 0, 100, 530050, 179950}, Str(dir.filePath(QStringLiteral("grid.tfw"))));
    // The coordinate system has to be set before OK, as saving is the moment when the ".prj" is
    // written beside the world file.
    placed.setCoordinateSystem("EPSG:27700");
    QTest::mouseClick(placed.okButton(), Qt::LeftButton);
    QCOMPARE(placed.result(), int(QDialog::Accepted));
    QVERIFY(ReadAllText(Str(dir.filePath(QStringLiteral("grid.prj")))).find("British_National_Grid") !=
            std::string::npos);
}

// Regression: Meter to US Feet put the world file into feet while the ".prj" beside it
// still said metres, and the status bar placed the image on the other side of the
// globe. Latitude/longitude of pixel (1, 2) from pyproj (EPSG:26917 to NAD83).
void ImageToolsTest::worldFileEditorScaleChangesTheUnitOfThePrj()
{
    QTemporaryDir dir;
    const std::string prj = Str(dir.filePath(QStringLiteral("site.prj")));
    // The ".prj" is there before the image is opened, so the document picks up the coordinate
    // system together with the position.
    QVERIFY(WriteAllText(prj, DescribeCrs("EPSG:26917").esriWkt));
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    OpenPlacedImage(doc, ui, dir, 20, 10, QStringLiteral("site.jpg"));
    // Takes the ground position of pixel (1, 2), here 500000.5, 3999999, back to longitude and
    // latitude through the image's own coordinate system. If that fails, the point (0, 0) comes
    // back, which is far from the expected one, so a check fails.
    const auto pixelLatLon = [](const GeoReference& geo) {
        UtmProjectionHandle projection = CreateGeoReferenceProjection(geo);
        double longitude = 0.0, latitude = 0.0;
        if (!ProjectedToGeographic(projection.get(), GroundX(geo, 1, 2), GroundY(geo, 1, 2), longitude, latitude))
            return QPointF();
        return QPointF(longitude, latitude);
    };
    // 1e-8 degrees are about a millimetre on the ground, while a mix-up of metres and feet would
    // move the point by far more.
    const auto near = [](QPointF a, QPointF b) {
        return std::abs(a.x() - b.x()) < 1e-8 && std::abs(a.y() - b.y()) < 1e-8;
    };
    const QPointF expected(-80.999994442, 36.144709084);
    // Checked before any edit, so that a later difference can only come from scaling and saving.
    QVERIFY(near(pixelLatLon(doc.image().geo()), expected));

    // The text also steers the handler: as long as it is not empty it is typed as the factor, and
    // once it is cleared the preset button is pressed instead.
    QString factorText = QStringLiteral("2");  // no unit: refused, nothing scaled
    QStringList shown;
    ui.dialogHandler = [&](QDialog& d) -> int {
        if (auto* scale = qobject_cast<SetScaleFactorDialog*>(&d)) {
            if (factorText.isEmpty())
                QTest::mouseClick(scale->meterToFeetButton(), Qt::LeftButton);
            else
                scale->factorEdit()->setText(factorText);
            scale->accept();
            return scale->result();
        }
        auto* editor = qobject_cast<WorldFileEditor*>(&d);
        // The first press of Scale tries the bare factor 2. The resolution recorded next must
        // still be 0.5000, or the preset after it would start from a wrong value.
        QTest::mouseClick(editor->scaleButton(), Qt::LeftButton);
        shown << editor->field(WorldFileField::XResolution)->text();
        factorText.clear();
        QTest::mouseClick(editor->scaleButton(), Qt::LeftButton);
        shown << editor->field(WorldFileField::XResolution)->text();
        QTest::mouseClick(editor->okButton(), Qt::LeftButton);
        return editor->result();
    };
    doc.onWorldFileEditor();
    QCOMPARE(shown, (QStringList{"0.5000", "1.6404166666"}));
    // One message refuses the factor without a unit and the other asks whether to save; the preset
    // itself brings up none.
    QCOMPARE(ui.messages.size(), 2);
    QVERIFY2(ui.messages.front().text.contains(QStringLiteral("no unit")), qPrintable(ui.messages.front().text));

    // The image in the window and the files beside it: feet, still where they were.
    const GeoReference& geo = doc.image().geo();
    QCOMPARE(DescribeCrs(geo.crs).unit, GroundUnit::UsFeet);
    QVERIFY(near(pixelLatLon(geo), expected));
    // Read from the two files alone, without the document, as another program would find them.
    // World file and ".prj" must agree on feet, or the point would move.
    GeoReference reread;
    QVERIFY(ReadWorldFile(Str(dir.filePath(QStringLiteral("site.jgw"))), reread));
    QVERIFY(LookUpPrjFile(prj, reread));
    QCOMPARE(DescribeCrs(reread.crs).unit, GroundUnit::UsFeet);
    QVERIFY(near(pixelLatLon(reread), expected));
}

void ImageToolsTest::worldFileEditorShowsDegreesAndReadsThemBack()
{
    // Regression: an image in degrees showed a resolution of 0.0000 and its corner to
    // four decimals, so it could not be read or edited.
    TempDir dir;
    ScriptedInteraction ui;
    const std::string target = dir.file("ll.tfw");
    // The fourth value is negative, as in a world file, yet the Y resolution is shown as 0.00002;
    // the minus comes back when the file is written.
    WorldFileEditor editor(ui, {0.00002, 0, 0, -0.00002, -74.02999, 40.78001}, target);
    QStringList shown;
    for (WorldFileField f : {WorldFileField::XResolution, WorldFileField::YResolution, WorldFileField::Translation,
                             WorldFileField::XCoordinate, WorldFileField::YCoordinate})
        shown << editor.field(f)->text();
    QCOMPARE(shown, (QStringList{"0.00002", "0.00002", "0.0000", "-74.029990", "40.780010"}));
    // What is shown reads back as what is held: typed again, nothing changes.
    const std::array<double, 6> held = editor.values();
    for (WorldFileField f : {WorldFileField::XResolution, WorldFileField::YCoordinate}) {
        const QString text = editor.field(f)->text();
        editor.field(f)->clear();
        QTest::keyClicks(editor.field(f), text);
    }
    // Compared with ==, without any tolerance: typing the shown text again must give exactly the
    // same doubles.
    QVERIFY(editor.values() == held);
    ui.messageAnswers.enqueue(QMessageBox::Yes);
    QTest::mouseClick(editor.okButton(), Qt::LeftButton);
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    // The file drops the padding zeros of the fields: -74.029990 on the screen is written as
    // -74.02999, while the two zero lines still get two decimals.
    QCOMPARE(ReadAllText(target), std::string("0.00002\r\n0.00\r\n0.00\r\n-0.00002\r\n-74.02999\r\n40.78001\r\n"));
}

void ImageToolsTest::clipSelectionInDegreesListsWhatItWrites()
{
    TempDir dir;
    ScriptedInteraction ui;
    CRasterImage image = ColourPatternImage(40, 30);
    image.geo.originX = -74.02999;
    image.geo.originY = 40.78001;
    image.geo.pixelSizeX = image.geo.pixelSizeY = 0.00002;
    // Column 20 and row 10 begin the cut: -74.02999 + 20 * 0.00002 = -74.02959 and 40.78001 - 10 *
    // 0.00002 = 40.77981. With two decimals both corner and pixel size would be lost.
    const CropSelection selection =
        ComputeCropSelection(20, 10, 30, 25, 1.0, image.width, image.height, image.geo, image.geo);
    const std::string cropPath = dir.file("cut.bmp");
    ClipSelectionDialog clip(
        ui, [&cropPath](const std::string&) { return cropPath; }, selection, MemoryPixels(image, true));
    QStringList listed;
    for (int i = 0; i < clip.worldFileList()->count(); ++i)
        listed << clip.worldFileList()->item(i)->text();
    QCOMPARE(listed, (QStringList{"0.00002", "0.00", "0.00", "-0.00002", "-74.02959", "40.77981"}));
    QTest::mouseClick(clip.saveAsButton(), Qt::LeftButton);
    QCOMPARE(FinishProcessing(clip), int(QDialog::Accepted));
    // The list was read before saving, so its equality with the file shows that the dialog
    // announced what it then wrote.
    QCOMPARE(QString::fromStdString(ReadAllText(dir.file("cut.bpw"))),
             listed.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

void ImageToolsTest::pointCoordinatesShowEveryDigitTyped()
{
    // A value typed before comes back with every digit, six decimals at least, and OK
    // reads back what is shown.
    PointCoordinatesDialog point(2, 3, 4, -74.0299912345, 40.78);
    QCOMPARE(point.xEdit()->text(), QStringLiteral("-74.0299912345"));
    QCOMPARE(point.yEdit()->text(), QStringLiteral("40.780000"));
    // Accepting reads the values back from the edit fields, so digits missing from the shown text
    // would be missing from the results below.
    point.accept();
    QCOMPARE(point.groundX(), -74.0299912345);
    QCOMPARE(point.groundY(), 40.78);
}

void ImageToolsTest::referencePoints_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("first");  // view pixels
    QTest::addColumn<QPoint>("second");
    QTest::addColumn<QPointF>("firstGround");
    QTest::addColumn<QPointF>("secondGround");
    QTest::addColumn<QPoint>("firstPixel");
    QTest::addColumn<QString>("worldText");
    // The points are 200 columns and 200 rows apart, as are the ground values, so a pixel is 1.00.
    // The corner follows from the first point: 1000 - 100 = 900 and 5000 + 50 = 5050.
    QTest::newRow("zoom 1") << 1.0 << QPoint(100, 50) << QPoint(300, 250) << QPointF(1000, 5000) << QPointF(1200, 4800)
                            << QPoint(100, 50) << "1.00\r\n0.00\r\n0.00\r\n-1.00\r\n900.00\r\n5050.00\r\n";
    // The ground values run against the pixel directions here, yet the pixel size stays positive.
    // The corner is again taken from the first point: 1200 - 100 = 1100 and 4800 + 50 = 4850.
    QTest::newRow("ground typed in the opposite order")
        << 1.0 << QPoint(100, 50) << QPoint(300, 250) << QPointF(1200, 4800) << QPointF(1000, 5000) << QPoint(100, 50)
        << "1.00\r\n0.00\r\n0.00\r\n-1.00\r\n1100.00\r\n4850.00\r\n";
    // At zoom 0.5 a click at x 101 is column trunc(202.5) = 202.
    QTest::newRow("zoom 0.5") << 0.5 << QPoint(101, 25) << QPoint(201, 125) << QPointF(1000, 5000)
                              << QPointF(1200, 4800) << QPoint(202, 50)
                              << "1.00\r\n0.00\r\n0.00\r\n-1.00\r\n798.00\r\n5050.00\r\n";
}

void ImageToolsTest::referencePoints()
{
    QFETCH(double, zoom);
    QFETCH(QPoint, first);
    QFETCH(QPoint, second);
    QFETCH(QPointF, firstGround);
    QFETCH(QPointF, secondGround);
    QFETCH(QPoint, firstPixel);
    QFETCH(QString, worldText);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    // The image already has a world file with the corner 500000, 4000000; the new values must
    // replace it in the file and in the open image.
    OpenPlacedImage(doc, ui, dir, 600, 400, QStringLiteral("scan.tif"));
    QSignalSpy prompts(&doc, &TIFFDoc::promptChanged);

    QList<QPoint> pixelsShown;
    QStringList startTexts;
    QStringList editorFields;
    ui.dialogHandler = [&](QDialog& d) -> int {
        if (auto* point = qobject_cast<PointCoordinatesDialog*>(&d)) {
            pixelsShown << QPoint(point->findChild<QLabel*>(QStringLiteral("pixelColumn"))->text().toInt(),
                                  point->findChild<QLabel*>(QStringLiteral("pixelRow"))->text().toInt());
            // The pixel has just been added to the list, so a size of 1 means the first of the two
            // dialogs.
            const QPointF ground = pixelsShown.size() == 1 ? firstGround : secondGround;
            // The starting text is recorded before it is overwritten: the second dialog must begin
            // at zero too and not with the first point's value.
            startTexts << point->xEdit()->text();
            // QString::number writes six significant digits by default, which is enough for the
            // whole numbers with four digits in the data rows; longer values would be rounded
            // here.
            point->xEdit()->setText(QString::number(ground.x()));
            point->yEdit()->setText(QString::number(ground.y()));
            point->accept();
            return point->result();
        }
        auto* editor = qobject_cast<WorldFileEditor*>(&d);
        editorFields << editor->field(WorldFileField::XResolution)->text()
                     << editor->field(WorldFileField::XCoordinate)->text();
        QTest::mouseClick(editor->okButton(), Qt::LeftButton);
        return editor->result();
    };
    QCOMPARE(doc.referencePointClicked(first, zoom, 1), TIFFDoc::ReferencePointOutcome::Taken);
    QCOMPARE(prompts.last().at(0).toString(), QStringLiteral("Select second reference point."));
    // The second click does more than take a point: the document works out the position and goes
    // on to the World File Editor within the same call, so the file is already saved when it
    // returns.
    QCOMPARE(doc.referencePointClicked(second, zoom, 2), TIFFDoc::ReferencePointOutcome::Taken);
    QCOMPARE(prompts.last().at(0).toString(), QStringLiteral("Ready."));
    QCOMPARE(pixelsShown.front(), firstPixel);
    QCOMPARE(startTexts, (QStringList{"0.000000", "0.000000"}));
    QCOMPARE(ui.dialogTitles, (QStringList{"Point Coordinates", "Point Coordinates", "World File Editor"}));
    QCOMPARE(editorFields.front(), QStringLiteral("1.0000"));
    // For zoom 0.5 the clicks are turned into the image columns 202 and 402 first. They are 200
    // apart, so the pixel is 1.00 and the corner 1000 - 202 = 798.
    QCOMPARE(QString::fromStdString(ReadAllText(Str(dir.filePath(QStringLiteral("scan.tfw"))))), worldText);
    GeoReference written;
    QVERIFY(ReadWorldFile(Str(dir.filePath(QStringLiteral("scan.tfw"))), written));
    QCOMPARE(doc.image().geo().originX, written.originX);
    QCOMPARE(doc.image().geo().originY, written.originY);
    QVERIFY(doc.geoReferencedFlag());
}

void ImageToolsTest::referencePointsInOneColumnRestart()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    OpenPlacedImage(doc, ui, dir, 600, 400, QStringLiteral("scan.tif"));
    ui.dialogHandler = [](QDialog& d) -> int {
        auto* point = qobject_cast<PointCoordinatesDialog*>(&d);
        if (!point)
            return int(QDialog::Rejected);
        // Both points get the same ground x, but the pixel columns alone are enough for the
        // refusal, as both clicks are at x 100.
        point->xEdit()->setText(QStringLiteral("45-30-00"));  // read as 45
        point->accept();
        return point->result();
    };
    QCOMPARE(doc.referencePointClicked({100, 50}, 1.0, 1), TIFFDoc::ReferencePointOutcome::Taken);
    // Regression: points in one pixel column divided by zero.
    QCOMPARE(doc.referencePointClicked({100, 250}, 1.0, 2), TIFFDoc::ReferencePointOutcome::PickAgain);
    // Two dialogs and no World File Editor: the pair is refused before any position is computed,
    // and the image keeps its old corner, checked below.
    QCOMPARE(ui.dialogTitles, (QStringList{"Point Coordinates", "Point Coordinates"}));
    QCOMPARE(ui.messages.size(), 1);
    QVERIFY(ui.messages.front().text.contains(QStringLiteral("must differ in both column and row")));
    QCOMPARE(doc.image().geo().originX, 500000.0);
}

void ImageToolsTest::imageProperties_data()
{
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");
    QTest::addColumn<double>("pixelSize");
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<QStringList>("texts");
    // Scale and corner are shown with at least two decimals: 0.5 becomes "0.50", while 512000.25
    // needs no padding.
    QTest::newRow("placed") << 4000u << 3000u << 0.5 << QPointF(512000.25, 4200000.75)
                            << QStringList{"Image Width: 4000 Pixels", "Image Height: 3000 Pixels", "Pixel Scale: 0.50",
                                           "512000.25,4200000.75"};
    QTest::newRow("not placed") << 8u << 6u << 0.0 << QPointF(0, 0)
                                << QStringList{"Image Width: 8 Pixels", "Image Height: 6 Pixels", "Pixel Scale: 0.00",
                                               "0.00,0.00"};
    // Two decimals are only the minimum: all ten of 0.3048006096 are shown, and the whole numbers
    // of the corner become "1.00,2.00".
    QTest::newRow("US foot") << 8u << 6u << 0.3048006096 << QPointF(1, 2)
                             << QStringList{"Image Width: 8 Pixels", "Image Height: 6 Pixels",
                                            "Pixel Scale: 0.3048006096", "1.00,2.00"};
    // Regression: a latitude/longitude image showed "Pixel Scale: 0.00" and its corner
    // to hundredths of a degree.
    QTest::newRow("latitude/longitude") << 8u << 6u << 0.00002 << QPointF(-74.0299912345, 40.78001)
                                        << QStringList{"Image Width: 8 Pixels", "Image Height: 6 Pixels",
                                                       "Pixel Scale: 0.00002", "-74.0299912345,40.780010"};
}

void ImageToolsTest::imageProperties()
{
    QFETCH(uint, width);
    QFETCH(uint, height);
    QFETCH(double, pixelSize);
    QFETCH(QPointF, origin);
    QFETCH(QStringList, texts);
    // The dialog is built from plain numbers, so the texts can be checked without a file or a
    // document.
    ImagePropertiesDialog dialog(width, height, pixelSize, origin.x(), origin.y());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Image Properties"));
    QCOMPARE(dialog.texts(), texts);
}

void ImageToolsTest::controlsAreNamedByTheirLabels()
{
    CRasterImage image;
    QVERIFY(image.Create(40, 30, 24));
    ScriptedInteraction ui;
    CropSelection selection;
    // A small size and an output path are enough for the dialog to be built; nothing is written by
    // this test unless pictures are asked for.
    selection.width = selection.height = 4;
    selection.outputPath = "/d/a.bmp";
    ChangeResolutionDialog change(ui, {}, MemoryPixels(image, false), "/d/a.bmp");
    ClipSelectionDialog clip(ui, {}, selection, MemoryPixels(image, false));
    WorldFileEditor editor(ui, {}, "/d/a.bpw");
    SetScaleFactorDialog scale(1.0);
    PointCoordinatesDialog point(1, 3, 4, 0, 0);
    // An editable combo box is named by its text; its label is reported as labelling it.
    QCOMPARE(LabelledBy(change.divisorBox()), QStringList{QStringLiteral("Resample Image ")});
    // The method box is checked through its label as well, since a combo box can report its
    // current text as its name.
    QCOMPARE(LabelledBy(change.methodBox()), QStringList{QStringLiteral("Pixels:")});
    QCOMPARE(AccessibleName(clip.worldFileList()), QStringLiteral("World File Information"));
    QCOMPARE(AccessibleName(editor.field(WorldFileField::XResolution)), QStringLiteral("X Resolution:"));
    QCOMPARE(AccessibleName(editor.field(WorldFileField::YCoordinate)), QStringLiteral("Y Coordinate:"));
    QCOMPARE(AccessibleName(scale.factorEdit()), QStringLiteral("Scale Factor:"));
    QCOMPARE(AccessibleName(point.xEdit()), QStringLiteral("X Coordinate"));
    QCOMPARE(AccessibleName(point.yEdit()), QStringLiteral("Y Coordinate"));

    // Pictures of the dialogs for a look at their layout, when a folder is named.
    const QString pictures = qEnvironmentVariable("TILVANE_DIALOG_PICTURES");
    // With the variable unset or empty the test ends here, so a normal run writes no pictures. The
    // named folder has to exist, because saving does not create it and the check would fail.
    if (!pictures.isEmpty()) {
        const QList<QPair<QWidget*, QString>> dialogs = {{&change, "change_resolution"},
                                                         {&clip, "clip_selection"},
                                                         {&editor, "world_file_editor"},
                                                         {&scale, "scale_factor"},
                                                         {&point, "point_coordinates"}};
        for (const auto& [widget, name] : dialogs) {
            // The dialogs have never been shown, so they are brought to the size their layout asks
            // for before the picture is taken.
            widget->adjustSize();
            QVERIFY(widget->grab().save(pictures + "/" + name + ".png"));
        }
        // This dialog takes no part in the checks of names above, so it is made only here.
        ImagePropertiesDialog properties(4000, 3000, 0.5, 512000.25, 4200000.75);
        properties.adjustSize();
        QVERIFY(properties.grab().save(pictures + "/image_properties.png"));
    }
}

// Creates the QApplication that widgets and accessibility queries need and runs the slots. The moc
// output follows because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ImageToolsTest)
#include "image_tools_test.moc"
