// The document's commands through the scripted interaction: title rule, filters,
// command enabling per state, Open/Save Image File with their refusals and appended
// extensions and its overwrite question, image databases (refused, new, imported),
// the document archive, the command line, brightness and damaged files.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <chrono>
#include <memory>
#include <thread>

#include "app/command_ids.h"
#include "app/tiff_doc.h"
#include "base/path.h"
#include "geo/world_file.h"
#include "geotiff_fixture.h"
#include "imageset/archive.h"
#include "imageset/image_set_file.h"
#include "imageset/set_file_lock.h"
#include "raster/bmp_file.h"
#include "raster/external_decoder.h"
#include "geo/image_loader.h"
#include "raster/tiff_file.h"
#include "edited_pixel.h"
#include "scripted_interaction.h"
#include "test_support.h"
#include "ui/brightness_dialog.h"
#include "ui/point_coordinates_dialog.h"
#include "ui/save_progress_dialog.h"
#include "ui/window_texts.h"
#include "ui/world_file_editor.h"

namespace {

// Qt hands out QString, while the document and file functions tested here take std::string; the
// result is UTF-8, so a temporary folder with non-ASCII letters in its path keeps them.
std::string Str(const QString& s) { return s.toStdString(); }

/// A small BMP with one known pixel colour everywhere.
bool WriteSolidBmp(const std::string& path, uint32_t width, uint32_t height, Colour colour)
{
    // Colour holds red in its lowest byte, then green, then blue: 0x00336699 is red 153, green
    // 102, blue 51.
    CRasterImage image;
    // The size and depth must be set before a pixel is written, since Create gives the image its
    // rows.
    if (!image.Create(width, height, 24))
        return false;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.SetPixel(x, y, colour);
    // The writer answers with a number, zero meaning failure; the callers only need yes or no.
    return WriteBmpFile(path, image) != 0;
}

// Builds the records of a set in memory only; the images and tiles they name do not exist on disk.
// Sub-images go into one flat list in image order, so image i's begin at i * subImagesPerImage.
// MakeSet(2, 3, "a") gives a0.tif and a1.tif with six sub-images, and subImages[5] is
// "a1r1c3.jpg".
ImageSetLists MakeSet(int images, int subImagesPerImage, const std::string& tag)
{
    ImageSetLists lists;
    for (int i = 0; i < images; ++i) {
        // The lists hold shared pointers, so copying a record into another list, as the import
        // test does, shares the object instead of duplicating it.
        auto image = std::make_shared<CSIMLib>();
        image->fileName = tag + std::to_string(i) + ".tif";
        image->filePath = "/photos";
        // Must equal the number of sub-images pushed below: apart from the file name, a sub-image
        // record made here says nothing about the image it belongs to.
        image->subImageCount = subImagesPerImage;
        lists.images.push_back(image);
        for (int k = 0; k < subImagesPerImage; ++k) {
            auto sub = std::make_shared<CIMLib>();
            // Rows and columns in tile names count from 1: with tag "a", the first tile of the
            // first image is "a0r1c1.jpg".
            sub->fileName = tag + std::to_string(i) + "r1c" + std::to_string(k + 1) + ".jpg";
            sub->filePath = "/sets";
            lists.subImages.push_back(sub);
        }
    }
    return lists;
}

// The starting points that prepare() can bring a document to. The first five differ in what became
// of the image, the last has a database open and no image.
enum class State { Fresh, RefusedOpen, BmpNoWorldFile, BmpWithWorldFile, FailedOpenAfterLoad, DatabaseOpen };

}  // namespace

// Lets a State travel through a test table, whose cells are QVariants. The macro specialises a Qt
// template and so has to stand at global scope, outside the unnamed namespace that holds the enum.
Q_DECLARE_METATYPE(State)

class TiffDocTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test. A slot ending in _data is not a test itself: it
    // fills the table for the slot of the same name, which then runs once per row.
    void titleRule_data();
    void titleRule();
    void databaseTitle_data();
    void databaseTitle();
    void fileFilters();
    void commandEnabling_data();
    void commandEnabling();
    void openRefusesUnsupportedTypes_data();
    void openRefusesUnsupportedTypes();
    void openImageAndWorldFile();
    void openWrittenImage();
    void openGeoTiffWorldFileMessage_data();
    void openGeoTiffWorldFileMessage();
    void openDamagedFileReportsReason();
    void openCancelledChangesNothing();
    void stuckDecoderCanBeCancelled();
    void saveProposesNameAndFilters();
    void saveAsksBeforeReplacing_data();
    void saveAsksBeforeReplacing();
    void saveWritesWorldFileOfNewName();
    void saveAppendsExtensionOfSelectedFilter_data();
    void saveAppendsExtensionOfSelectedFilter();
    void saveRefusals_data();
    void saveRefusals();
    void saveFromRegionsEqualsSaveFromMemory_data();
    void saveFromRegionsEqualsSaveFromMemory();
    void saveCancelledLeavesNoFile();
    void openDatabase();
    void openDatabaseNameCheck();
    void refusedDatabaseIsNotAdopted_data();
    void refusedDatabaseIsNotAdopted();
    void importDatabase_data();
    void importDatabase();
    void databaseCancelChangesNothing();
    void exitEmptiesListsAndClosesWindow();
    void commandLineFiles();
    void documentArchive();
    void documentSaveOffersItsOwnTypeAndAsksBeforeReplacing();
    void brightness();
    void truncatedTiffGivesOneMessage_data();
    void truncatedTiffGivesOneMessage();
    void refusedOpenForgetsThePreviousImage_data();
    void refusedOpenForgetsThePreviousImage();
    void jpeg2000UsesItsOwnWorldFile();

private:
    // Declared under plain "private" so that Qt Test does not take it for a test.
    void prepare(State state, TIFFDoc& doc, ScriptedInteraction& ui, const QTemporaryDir& dir);
};

// The rule keeps what stands before the image part in parentheses and puts the new path, in
// parentheses, after it.
void TiffDocTest::titleRule_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // The placeholder "Untitled" is dropped but the separating space stays, so the title begins
    // with a space.
    QTest::newRow("untitled") << "Untitled"
                              << "/a.tif"
                              << " (/a.tif)";
    // Two spaces are expected: the one before the old parenthesis is kept, and the new part brings
    // its own.
    QTest::newRow("database and image") << "site.idb (/a.tif)"
                                        << "/b.tif"
                                        << "site.idb  (/b.tif)";
    QTest::newRow("database only") << "site.idb"
                                   << "/b.tif"
                                   << "site.idb (/b.tif)";
    // The same doubling with nothing in front: the lone space that is left gains a second one.
    // Opening an image twice in a row gives this title.
    QTest::newRow("previous image only") << " (/a.tif)"
                                         << "/b.tif"
                                         << "  (/b.tif)";
    // A ")" ahead of the "(" encloses nothing, so the whole title is kept as text and the path is
    // added after it.
    QTest::newRow("closing parenthesis first") << ")x("
                                               << "/b.tif"
                                               << ")x( (/b.tif)";
    // Only the exact word "Untitled" counts as the placeholder; a title that merely begins with it
    // is kept.
    QTest::newRow("untitled with suffix") << "Untitled2"
                                          << "/b.tif"
                                          << "Untitled2 (/b.tif)";
}

void TiffDocTest::titleRule()
{
    QFETCH(QString, title);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(ApplyTitleRule(title, path), expected);
}

// The counterpart of the title rule: here the database part is replaced and the image part, from
// its parenthesis on, stays.
void TiffDocTest::databaseTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("keeps image part") << "/sets/old.idb (/img/a.tif)"
                                      << "/sets/new.idb (/img/a.tif)";
    // With no image in the title nothing is added after the database path, not even a space.
    QTest::newRow("untitled") << "Untitled"
                              << "/sets/new.idb";
    QTest::newRow("image only") << " (/img/a.tif)"
                                << "/sets/new.idb (/img/a.tif)";
}

void TiffDocTest::databaseTitle()
{
    QFETCH(QString, title);
    QFETCH(QString, expected);
    QCOMPARE(DatabaseTitle(title, QStringLiteral("/sets/new.idb")), expected);
}

void TiffDocTest::fileFilters()
{
    // The texts are compared exactly, the two spaces in the SID entry included. The order counts
    // as well, since the open command hands them to the chooser joined by ";;" in this order.
    QCOMPARE(OpenImageFileFilters(),
             QStringList({"BMP, JPEG, JPEG2000, TIFF, and MrSid Files (*.bmp *.jpg *.jpeg *.jp2 *.tif *.tiff *.sid)",
                          "BMP Files (*.bmp) (*.bmp)", "JPEG Files (*.jpg) (*.jpg *.jpeg)",
                          "JPEG2000 Files (*.jp2) (*.jp2 *.j2k)", "TIFF Files (*.tif) (*.tif *.tiff)",
                          "SID Files (*.sid)  (*.sid *.sid)"}));
    const QString jpeg = QStringLiteral("JPEG File (*.jpg) (*.jpg *.jpeg)");
    const QString tiff = QStringLiteral("TIFF File (*.tif) (*.tif *.tiff)");
    const QString bmp = QStringLiteral("BMP File (*.bmp) (*.bmp)");
    // The image's own type comes first because the save chooser starts on the first filter;
    // saveProposesNameAndFilters checks that.
    QCOMPARE(SaveImageFileFilters(ImageType::Jpeg), QStringList({jpeg, tiff, bmp}));
    QCOMPARE(SaveImageFileFilters(ImageType::Bmp), QStringList({bmp, jpeg, tiff}));
    QCOMPARE(SaveImageFileFilters(ImageType::Tiff), QStringList({tiff, bmp, jpeg}));
    // An empty list means that no output type is offered for a MrSID image.
    QVERIFY(SaveImageFileFilters(ImageType::MrSid).isEmpty());
    // The extension comes from the first pattern that has one: "TIFF File (*.tif) (*.tif *.tiff)"
    // gives ".tif", not ".tiff".
    QCOMPARE(FirstExtensionOfFilter(tiff), QStringLiteral(".tif"));
    QCOMPARE(FirstExtensionOfFilter(jpeg), QStringLiteral(".jpg"));
    // A bare "*" holds no extension, and the answer is an empty string instead of a guess.
    QCOMPARE(FirstExtensionOfFilter(QStringLiteral("All (*)")), QString());
    QCOMPARE(DefaultSaveExtension(ImageType::Bmp), QStringLiteral(".bmp"));
    QCOMPARE(DefaultSaveExtension(ImageType::Tiff), QStringLiteral(".tif"));
    // A type that cannot be written falls back to JPEG's extension.
    QCOMPARE(DefaultSaveExtension(ImageType::Gif), QStringLiteral(".jpg"));
}

// Brings a new document to the given state by running the real open calls, so that flags, title
// and lists are those a user would get. The QVERIFYs in here return from this function only; the
// calling test is marked as failed but goes on to its next line.
void TiffDocTest::prepare(State state, TIFFDoc& doc, ScriptedInteraction& ui, const QTemporaryDir& dir)
{
    const std::string bmp = Str(dir.filePath("photo.bmp"));
    // Written in every state, so a test may use photo.bmp (8 by 6 pixels) whichever state it asked
    // for.
    QVERIFY(WriteSolidBmp(bmp, 8, 6, 0x00336699));
    switch (state) {
    case State::Fresh:
        break;
    case State::RefusedOpen:
        // No such file is made: the type is refused from the name, before anything is read.
        doc.openImageFile(Str(dir.filePath("x.gif")));
        break;
    case State::BmpNoWorldFile:
        doc.openImageFile(bmp);
        break;
    case State::BmpWithWorldFile:
        // The world file has to exist before the open, because the image looks for it while it is
        // being opened.
        QVERIFY(WriteWorldFile(Str(dir.filePath("photo.bpw")), 0.5, 0.5, 1000, 5000));
        doc.openImageFile(bmp);
        break;
    case State::FailedOpenAfterLoad:
        // The first open has to succeed for this state to mean anything: the second then fails
        // with an image already loaded.
        doc.openImageFile(bmp);
        doc.openImageFile(Str(dir.filePath("missing.bmp")));
        break;
    case State::DatabaseOpen:
        // The file does not exist yet; opening a new .idb name creates an empty set and opens it.
        doc.openImageDatabase(Str(dir.filePath("site.idb")));
        break;
    }
    // Drops what the setup itself reported, such as the missing world file, so that a test counts
    // only its own messages. The other records, dialog titles and chooser filters among them, are
    // kept.
    ui.messages.clear();
}

// A row lists the commands that must be on and those that must be off in one state. A command in
// neither list is not checked, so a new rule needs its id added here.
void TiffDocTest::commandEnabling_data()
{
    using namespace CommandId;
    QTest::addColumn<State>("state");
    QTest::addColumn<QList<int>>("enabled");
    QTest::addColumn<QList<int>>("disabled");
    // Both groups are used in several rows; adding an id to one of them changes what all those
    // rows demand.
    const QList<int> imageCommands = {kImageBrightness, kConvertToGreyscale, kCropSelection};
    const QList<int> setCommands = {kImportImageDatabase, kViewImageSet, kAddMultipleImages};
    QTest::newRow("fresh") << State::Fresh << QList<int>{kOpenImageFile, kOpenImageDatabase, kAppExit, kHelpManual}
                           << (imageCommands + setCommands +
                               QList<int>{kSaveImageFile, kChangeResolution, kAddImageToSet, kWorldFileEditor,
                                          kImageProperties});
    // Regression: Save Image File was enabled after an open that loaded nothing.
    QTest::newRow("refused open enables no image command")
        << State::RefusedOpen << QList<int>{kOpenImageFile}
        << (imageCommands + QList<int>{kSaveImageFile, kChangeResolution, kAddImageToSet, kWorldFileEditor});
    // Without a pixel size the image cannot be resampled to a ground resolution or placed in a
    // set, but it can be saved, and the World File Editor is on so that a size can be given.
    QTest::newRow("image without pixel size")
        << State::BmpNoWorldFile << (imageCommands + QList<int>{kSaveImageFile, kWorldFileEditor, kImageProperties})
        << QList<int>{kChangeResolution, kAddImageToSet};
    // A placed image alone does not turn the set commands on: they wait for an open database.
    QTest::newRow("geo-referenced image")
        << State::BmpWithWorldFile << (imageCommands + QList<int>{kChangeResolution, kAddImageToSet}) << setCommands;
    // Regression: a failed open empties the image list but leaves the loaded flag set;
    // the image commands must not act on the deleted image.
    QTest::newRow("failed open after a load")
        << State::FailedOpenAfterLoad << QList<int>{kOpenImageFile}
        << (imageCommands + QList<int>{kSaveImageFile, kChangeResolution, kAddImageToSet});
    // The reverse case: an open set does not turn on commands that act on a current image.
    QTest::newRow("database open") << State::DatabaseOpen << (setCommands + QList<int>{kHelpManual})
                                   << (imageCommands + QList<int>{kSaveImageFile});
}

void TiffDocTest::commandEnabling()
{
    QFETCH(State, state);
    QFETCH(QList<int>, enabled);
    QFETCH(QList<int>, disabled);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    prepare(state, doc, ui, dir);
    // The id is printed on failure, since the loop would otherwise not show which command was
    // wrong.
    for (int id : enabled)
        QVERIFY2(doc.isCommandEnabled(id), qPrintable(QString::number(id)));
    for (int id : disabled)
        QVERIFY2(!doc.isCommandEnabled(id), qPrintable(QString::number(id)));
}

// The expected type is held as an int because ImageType is not declared to Qt's meta-type system
// in this test. The last two rows show that a name without an extension, or with one of a single
// letter, has no type at all rather than an unknown one.
void TiffDocTest::openRefusesUnsupportedTypes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::newRow("gif") << "e.gif" << int(ImageType::Gif);
    QTest::newRow("png") << "d.png" << int(ImageType::Other);
    QTest::newRow("j2k") << "c.j2k" << int(ImageType::Other);
    QTest::newRow("no extension") << "abc" << int(ImageType::None);
    QTest::newRow("short extension") << "x.g" << int(ImageType::None);
}

void TiffDocTest::openRefusesUnsupportedTypes()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    // An image is loaded first so that the test can show the refusal letting go of it, and not
    // merely failing to load another.
    prepare(State::BmpNoWorldFile, doc, ui, dir);
    const QString titleBefore = doc.title();
    // Connected after prepare(), so the single update counted at the end belongs to the refused
    // open.
    QSignalSpy updates(&doc, &TIFFDoc::documentUpdated);

    // The file is not created; the refusal rests on the name.
    ui.openAnswers.enqueue(dir.filePath(name));
    doc.onOpenImageFile();

    QCOMPARE(ui.messageTexts(), QStringList{"No support for this type of file"});
    QCOMPARE(ui.messages[0].icon, QMessageBox::Critical);
    // The type code describes the file that was asked for even though it was refused, so it does
    // not tell whether an image is held.
    QCOMPARE(int(doc.imageTypeCode()), type);
    QVERIFY(!doc.image().isOpen());
    QVERIFY(doc.currentPixels().empty());
    // The title names no image that is not held.
    QVERIFY(titleBefore.contains("photo.bmp"));
    QCOMPARE(doc.title(), QStringLiteral("Untitled"));
    // The flag stays set although no image is open. The command itself is off all the same, as the
    // "refused open" row of commandEnabling demands, so enabling must not rest on this flag alone.
    QVERIFY(doc.saveImageFlag());
    QCOMPARE(updates.count(), 1);
}

// Opens one file twice, first without and then with a world file beside it, to show that the world
// file alone decides between the message and the silent open.
void TiffDocTest::openImageAndWorldFile()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const QString path = dir.filePath("photo.bmp");
    QVERIFY(WriteSolidBmp(Str(path), 8, 6, 0x00336699));

    ui.openAnswers.enqueue(path);
    doc.onOpenImageFile();
    QCOMPARE(ui.openFilters.value(0), OpenImageFileFilters().join(";;"));
    // The message names the world file it looked for.
    QCOMPARE(ui.messageTexts(), QStringList{"Georefence File not Found\n\n" + dir.filePath("photo.bpw")});
    QCOMPARE(ui.messages[0].icon, QMessageBox::Information);
    QVERIFY(doc.image().isOpen());
    QCOMPARE(doc.image().width(), 8u);
    // The document was "Untitled", so the title is the image part with its leading space.
    QCOMPARE(doc.title(), " (" + path + ")");
    QVERIFY(!doc.geoReferencedFlag());

    // With the world file beside it the image opens silently and takes its reference.
    QVERIFY(WriteWorldFile(Str(dir.filePath("photo.bpw")), 0.5, 0.5, 1000, 5000));
    // The list of messages grows over the whole test; cleared here, an empty list proves that the
    // second open was silent.
    ui.messages.clear();
    ui.openAnswers.enqueue(path);
    doc.onOpenImageFile();
    QVERIFY(ui.messages.isEmpty());
    QVERIFY(doc.image().isOpen());
    QVERIFY(doc.geoReferencedFlag());
    QCOMPARE(doc.image().geo().originX, 1000.0);
    QCOMPARE(doc.image().geo().pixelSizeX, 0.5);
    // One space more than after the first open: the title rule keeps the space in front of the
    // part it replaces.
    QCOMPARE(doc.title(), "  (" + path + ")");

    // Every output takes the image through its pixels: the rows, size and placing of
    // the current image.
    const ImagePixels pixels = doc.currentPixels();
    QCOMPARE(pixels.width(), 8u);
    QCOMPARE(pixels.height(), 6u);
    QVERIFY(pixels.geoReferenced);
    QCOMPARE(pixels.geo.originX, 1000.0);
    QVERIFY(pixels.edits.empty());
    CRasterImage band;
    // Reads all six rows in one band; the pixel checked next, column 7 and row 5, is the last one,
    // so a band that is cut short would show.
    QVERIFY(pixels.openBands()->readBand(0, 6, band, nullptr));
    QCOMPARE(band.GetPixel(7, 5), Colour(0x00336699));
}

// Covers the path for images that the program has just written itself: the caller gives the type
// and the text to show when no world file is found.
void TiffDocTest::openWrittenImage()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    // Regression: a world file beside a re-opened image marked it as a GeoTIFF, which
    // made the view drop its projection.
    const QString cut = dir.filePath("cut.bmp");
    QVERIFY(WriteSolidBmp(Str(cut), 8, 6, 0x102030));
    QVERIFY(WriteWorldFile(Str(dir.filePath("cut.bpw")), 0.5, 0.5, 1000, 5000));
    // The text passed in must not appear here, because cut.bpw is found.
    QVERIFY(doc.openWrittenImage(Str(cut), ImageType::Bmp, "Georefence File not Found"));
    QVERIFY(ui.messages.isEmpty());
    QCOMPARE(doc.image().geo().originX, 1000.0);
    // The place came from the world file and not from tags inside the image; the view relies on
    // that difference, so both facts are checked together.
    QVERIFY(!doc.image().placedByOwnTags());
    QVERIFY(doc.geoReferencedFlag());

    // Without a world file the caller's message is shown and the image stays open.
    const QString reduced = dir.filePath("small.bmp");
    QVERIFY(WriteSolidBmp(Str(reduced), 4, 4, 0));
    QVERIFY(doc.openWrittenImage(Str(reduced), ImageType::Bmp, "Georefence file not found."));
    QCOMPARE(ui.messages.size(), 1);
    // The caller's text is shown as it is, without the name of the file looked for that
    // openImageFile adds.
    QCOMPARE(ui.messages.front().text, QStringLiteral("Georefence file not found."));
    // Each successful open counts as a new opening, even through the same document.
    QCOMPARE(doc.imageOpenings(), uint64_t{2});
    QCOMPARE(doc.image().width(), 4u);
}

// A GeoTIFF needs both a tie point and a pixel scale to place itself. The messages column holds
// the bare text; the test adds the path of the world file to it.
void TiffDocTest::openGeoTiffWorldFileMessage_data()
{
    QTest::addColumn<QString>("citation");
    QTest::addColumn<bool>("pixelScale");
    QTest::addColumn<QStringList>("messages");
    // Placed by its own tags, so no world file is looked for aloud and no message is expected.
    QTest::newRow("UTM citation") << "WGS 84 / UTM zone 17N" << true << QStringList();
    // Regression: the tie point and scale of a GeoTIFF without a UTM zone were dropped.
    QTest::newRow("no zone") << "WGS 84" << true << QStringList();
    // The tie point fixes one pixel but not the size of a pixel, so the image falls back on a
    // world file, which is not there.
    QTest::newRow("tie point without scale")
        << "WGS 84 / UTM zone 17N" << false << QStringList{"Georefence File not Found"};
}

void TiffDocTest::openGeoTiffWorldFileMessage()
{
    QFETCH(QString, citation);
    QFETCH(bool, pixelScale);
    QFETCH(QStringList, messages);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const std::string path = Str(dir.filePath("ortho.tif"));
    TestGeoTiffOptions options;
    options.citation = Str(citation);
    options.origin = {500000, 4000000};
    options.pixelSize = {0.5, 0.5};
    // Only the scale tag is left out in the last row; the tie point is written in all three.
    options.writePixelScale = pixelScale;
    QVERIFY(WriteTestGeoTiff(path, 16, 12, {}, options));
    doc.openImageFile(path);
    // Each missing world file message names the file looked for under its text.
    QStringList named;
    // The world file of ortho.tif is ortho.tfw: the extension's first and last letters with a "w"
    // added.
    for (const QString& text : messages)
        named << text + "\n\n" + dir.filePath("ortho.tfw");
    QCOMPARE(ui.messageTexts(), named);
    QVERIFY(doc.image().isOpen());
    QCOMPARE(doc.imageTypeCode(), ImageType::Tiff);
}

void TiffDocTest::openDamagedFileReportsReason()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const std::string path = Str(dir.filePath("broken.bmp"));
    // The text starts with the BMP signature "BM" but no header follows, so the name and the first
    // bytes fit and the failure comes from reading the contents.
    QVERIFY(WriteAllText(path, "BM this is not a bitmap"));
    doc.openImageFile(path);
    QCOMPARE(ui.messages.size(), 1);
    // Only the beginning is compared, as the reason follows it.
    QVERIFY(ui.messages[0].text.startsWith("The image could not be loaded"));
    QVERIFY(!doc.image().isOpen());
    // A failed load must leave no command enabled that would work on pixels.
    QVERIFY(!doc.isCommandEnabled(CommandId::kImageBrightness));
}

void TiffDocTest::openCancelledChangesNothing()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    // There has to be an image and a title to lose, otherwise an open that wrongly cleared them
    // would go unseen.
    prepare(State::BmpNoWorldFile, doc, ui, dir);
    const QString title = doc.title();
    doc.onOpenImageFile();  // no answer queued: the user cancels
    QVERIFY(doc.image().isOpen());
    QCOMPARE(doc.title(), title);
    QCOMPARE(doc.imageTypeCode(), ImageType::Bmp);
}

void TiffDocTest::stuckDecoderCanBeCancelled()
{
    // A MrSID decoder that never ends: the wait offers Cancel, and cancelling loads
    // nothing and says nothing.
    QTemporaryDir dir;
    const std::string decoder = Str(dir.filePath(kMrSidDecoderName));
    // With exec the shell becomes the sleep itself instead of starting it as a child, so ending
    // the one process leaves nothing running behind.
    QVERIFY(WriteAllText(decoder, "#!/bin/sh\nexec sleep 60\n"));
    // The kernel needs the execute right to start the script, and the shell needs the read right
    // to read it.
    QVERIFY(QFile::setPermissions(QString::fromStdString(decoder), QFile::ReadOwner | QFile::ExeOwner));
    // Points the search for the decoder at the temporary folder. The setting is global to the
    // process and is put back at the end of the test.
    SetApplicationDirectory(Str(dir.path()));
    const std::string sid = Str(dir.filePath("site.sid"));
    QVERIFY(WriteAllText(sid, "not really MrSID"));

    ScriptedInteraction ui;
    // The scripted wait then reports "cancelled" from the first time it is asked.
    ui.cancelWaits = true;
    TIFFDoc doc(ui);
    QElapsedTimer timer;
    timer.start();
    doc.openImageFile(sid);
    // Well below the script's 60 seconds, so the open can have returned only through the cancel.
    // The limit is generous to allow for a busy machine.
    QVERIFY(timer.elapsed() < 20000);
    QCOMPARE(ui.waitsStarted, 1);
    // Cancelling is the user's own choice and not an error, so no failure is reported.
    QVERIFY(ui.messages.isEmpty());
    QVERIFY(!doc.image().isOpen());
    QCOMPARE(doc.imageTypeCode(), ImageType::MrSid);
    // Later tests must not find the sleeping script as their decoder.
    SetApplicationDirectory({});
}

void TiffDocTest::saveProposesNameAndFilters()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    // Regression: a dot in a folder name cut the proposed name there ("proj.2024" -> "proj").
    QVERIFY(QDir(dir.path()).mkdir("proj.2024"));
    const std::string path = Str(dir.filePath("proj.2024/ortho.v2.tif"));
    QVERIFY(WriteTestGeoTiff(path, 4, 4, {}, "WGS 84 / UTM zone 17N", {500000, 4000000}, {1, 1}));
    doc.openImageFile(path);
    // The answer queue is empty, but the chooser has already recorded what it was offered.
    doc.onSaveImageFile();  // cancelled
    QCOMPARE(ui.saveCalls.size(), 1);
    // The folder's dot is left alone, while the file name is cut at its first dot: "ortho.v2.tif"
    // is proposed as "ortho".
    QCOMPARE(ui.saveCalls[0].proposedName, dir.filePath("proj.2024/ortho"));
    QCOMPARE(ui.saveCalls[0].filters, SaveImageFileFilters(ImageType::Tiff));
    QCOMPARE(ui.saveCalls[0].initialFilter, SaveImageFileFilters(ImageType::Tiff).front());
    QCOMPARE(doc.imagePath(), path);
}

// Crosses the two targets with the two answers, because replacing the image's own source is worded
// differently and reads from the file that it replaces.
void TiffDocTest::saveAsksBeforeReplacing_data()
{
    QTest::addColumn<bool>("overSource");
    QTest::addColumn<bool>("answerYes");
    QTest::newRow("other file, no") << false << false;
    QTest::newRow("other file, yes") << false << true;
    QTest::newRow("the open source, no") << true << false;
    QTest::newRow("the open source, yes") << true << true;
}

void TiffDocTest::saveAsksBeforeReplacing()
{
    // Regression: Save Image File replaced existing files, the open source among them, without a word.
    QFETCH(bool, overSource);
    QFETCH(bool, answerYes);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    // The placed image brings photo.bpw along, so saving over the source meets an existing world
    // file too.
    prepare(State::BmpWithWorldFile, doc, ui, dir);
    const std::string target = overSource ? Str(dir.filePath("photo.bmp")) : Str(dir.filePath("other.bmp"));
    // Text that is no bitmap: if the target reads back as a BMP later, it was really replaced.
    if (!overSource)
        QVERIFY(WriteAllText(target, "keep me"));
    // Taken after the target exists and before the save, for the comparison in the "no" rows.
    const std::string before = ReadAllText(target);
    ui.messageAnswers.enqueue(answerYes ? QMessageBox::Yes : QMessageBox::No);
    // The source's name without extension, as proposed, gets the filter's ".bmp".
    ui.saveAnswers.enqueue({QString::fromStdString(target).chopped(4), SaveImageFileFilters(ImageType::Bmp).front()});
    doc.onSaveImageFile();
    // Exactly one question per save: an existing world file must not raise a second one.
    QCOMPARE(ui.messages.size(), 1);
    QCOMPARE(ui.messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QVERIFY(ui.messages[0].text.contains(QString::fromStdString(target)));
    // Only when the target is the file being shown does the text speak of the open image.
    QCOMPARE(ui.messages[0].text.contains("open image"), overSource);
    if (answerYes) {
        CRasterImage back;
        QVERIFY(ReadImageByType(target, ImageType::Bmp, back));
        QCOMPARE(back.width, 8u);
    } else {
        // After "No" the target keeps its bytes, whichever file it was.
        QCOMPARE(ReadAllText(target), before);
    }
}

void TiffDocTest::saveWritesWorldFileOfNewName()
{
    // Regression: a saved copy of a geo-referenced image had no world file and lost its place.
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    prepare(State::BmpWithWorldFile, doc, ui, dir);
    // An empty filter leaves the chooser's first filter selected, the BMP one; the name has an
    // extension of its own, and that decides the type.
    ui.saveAnswers.enqueue({dir.filePath("copy.tif"), {}});
    doc.onSaveImageFile();
    QVERIFY(ui.messages.isEmpty());
    GeoReference geo;
    // The world file follows the new name and type: copy.tif gets copy.tfw, although the source
    // had photo.bpw.
    QVERIFY(ReadWorldFile(Str(dir.filePath("copy.tfw")), geo));
    QCOMPARE(geo.originX, 1000.0);
    QCOMPARE(geo.pixelSizeX, 0.5);
    // After a save the document goes on with the written file as its image.
    QCOMPARE(doc.imagePath(), Str(dir.filePath("copy.tif")));

    // Without a geo-reference no world file is made.
    ScriptedInteraction ui2;
    TIFFDoc plain(ui2);
    // A second folder is needed: the first still holds photo.bpw, which would geo-reference this
    // photo.bmp as well.
    QTemporaryDir dir2;
    prepare(State::BmpNoWorldFile, plain, ui2, dir2);
    ui2.saveAnswers.enqueue({dir2.filePath("copy.tif"), {}});
    plain.onSaveImageFile();
    QVERIFY(ui2.messages.isEmpty());
    QVERIFY(FileExists(Str(dir2.filePath("copy.tif"))));
    QVERIFY(!FileExists(Str(dir2.filePath("copy.tfw"))));
}

void TiffDocTest::saveAppendsExtensionOfSelectedFilter_data()
{
    // An index into SaveImageFileFilters(ImageType::Bmp); the expected names depend on the order
    // checked in fileFilters.
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<QString>("written");
    // Filters offered for a BMP image: BMP, JPEG, TIFF.
    QTest::newRow("bmp filter") << 0 << "out.bmp";
    QTest::newRow("jpeg filter") << 1 << "out.jpg";
    QTest::newRow("tiff filter") << 2 << "out.tif";
}

void TiffDocTest::saveAppendsExtensionOfSelectedFilter()
{
    QFETCH(int, filterIndex);
    QFETCH(QString, written);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    prepare(State::BmpNoWorldFile, doc, ui, dir);
    // The name is given without an extension, so the filter is the only thing that can decide the
    // type.
    ui.saveAnswers.enqueue({dir.filePath("out"), SaveImageFileFilters(ImageType::Bmp).at(filterIndex)});
    doc.onSaveImageFile();

    QVERIFY(ui.messages.isEmpty());
    const QString full = dir.filePath(written);
    QVERIFY(FileExists(Str(full)));
    // After a save the title is the bare path, without the parentheses that an open puts around
    // it.
    QCOMPARE(doc.title(), full);
    QCOMPARE(doc.titlePath(), Str(full));
    // The image is now the file written.
    QCOMPARE(doc.imagePath(), Str(full));
    QCOMPARE(doc.imageTypeCode(), ClassifyImageFile(Str(full)));

    // What was written reads back as the same image.
    CRasterImage back;
    QVERIFY(ReadImageByType(Str(full), ClassifyImageFile(Str(full)), back));
    // Only the size is compared, since the JPEG row does not bring back exact pixels.
    QCOMPARE(back.width, 8u);
    QCOMPARE(back.height, 6u);
}

void TiffDocTest::saveRefusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("gif") << "out.gif"
                         << "GIF files not supported";
    QTest::newRow("png") << "out.png"
                         << "File type not supported";
}

void TiffDocTest::saveRefusals()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    prepare(State::BmpNoWorldFile, doc, ui, dir);
    // No filter is chosen, so the refusal can come only from the extension in the name.
    ui.saveAnswers.enqueue({dir.filePath(name), {}});
    doc.onSaveImageFile();
    QCOMPARE(ui.messageTexts(), QStringList{message});
    QCOMPARE(ui.messages[0].icon, QMessageBox::Critical);
    // The refusal has to come before the output is created; an empty file left behind would fail
    // here.
    QVERIFY(!FileExists(Str(dir.filePath(name))));
}

void TiffDocTest::saveFromRegionsEqualsSaveFromMemory_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("output");
    QTest::newRow("bmp to bmp") << "in.bmp"
                                << "out.bmp";
    QTest::newRow("tiff to tiff") << "in.tif"
                                  << "out.tif";
    QTest::newRow("bmp to jpeg") << "in.bmp"
                                 << "out.jpg";
}

void TiffDocTest::saveFromRegionsEqualsSaveFromMemory()
{
    // An image read by region is saved from its file and its recorded edits; the file
    // written is the one the image held whole and changed in place gives.
    QFETCH(QString, source);
    QFETCH(QString, output);
    QTemporaryDir dir;
    CRasterImage image;
    QVERIFY(image.Create(300, 200, 24));
    // Red is x * 7, green y * 3 and blue x + y, each modulo 256, so neighbouring pixels differ and
    // a shifted or repeated row would show. Pixel (10, 10) is red 70, green 30, blue 20.
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            image.SetPixel(x, y, (x * 7 % 256) | ((y * 3 % 256) << 8) | (((x + y) % 256) << 16));
    const std::string sourcePath = Str(dir.filePath(source));
    QVERIFY(WriteImageByType(sourcePath, image));

    // Indexed by the limit: [0] for the image held whole, [1] for the one read by region.
    std::vector<uint8_t> written[2];
    // Zero keeps the image whole in memory; one is so small a limit that this image is read from
    // its file region by region. The readByRegion check below confirms which way was taken.
    for (const uint64_t limit : {uint64_t{0}, uint64_t{1}}) {
        ScriptedInteraction ui;
        TIFFDoc doc(ui);
        doc.setWholeImageLimit(limit);
        doc.openImageFile(sourcePath);
        QCOMPARE(doc.image().readByRegion(), limit == 1);
        // The cast is unchecked, so this handler may see the brightness dialog only.
        ui.dialogHandler = [](QDialog& dialog) {
            auto& brightness = static_cast<BrightnessDialog&>(dialog);
            // The field is emptied first; otherwise the typed "-40" would be added to what the
            // dialog shows.
            brightness.edit()->clear();
            QTest::keyClicks(brightness.edit(), "-40");
            return int(QDialog::Accepted);
        };
        doc.onImageBrightness();
        // The progress window of the save goes through the same handler, which would cast it to
        // the wrong type. Without a handler the scripted interaction runs that window to its end.
        ui.dialogHandler = nullptr;
        // Opening an image without a world file left a message; cleared, an empty list speaks for
        // the save alone.
        ui.messages.clear();
        // The limit goes in front of the name ("0out.bmp", "1out.bmp"), so the second pass neither
        // overwrites the first nor raises the question about replacing.
        const QString target = dir.filePath(QString::number(limit) + output);
        ui.saveAnswers.enqueue({target, {}});
        doc.onSaveImageFile();
        QCOMPARE(ui.dialogTitles.last(), QStringLiteral("Saving Image"));
        QVERIFY(ui.messages.isEmpty());
        QCOMPARE(doc.imagePath(), Str(target));
        // Read inside the loop, but compared only when both passes are done.
        written[limit] = ReadAllBytes(Str(target));
    }
    // Two files that could not be read would compare equal, so the first must have contents.
    QVERIFY(!written[0].empty());
    QVERIFY(written[0] == written[1]);
    // JPEG changes pixel values, so only the lossless outputs can be checked pixel by pixel.
    if (!output.endsWith(".jpg")) {
        // The edit is in the file: (7, 3, 2) darkened by 40 is (0, 0, 0); (70, 30, 20) is (30, 0, 0).
        CRasterImage back;
        // The file saved by region is enough, as it has just been found equal to the other.
        const std::string path = Str(dir.filePath("1" + output));
        QVERIFY(ReadImageByType(path, ClassifyImageFile(path), back));
        QCOMPARE(back.GetPixel(1, 1), Colour{0});
        QCOMPARE(back.GetPixel(10, 10), Colour{30});
    }
}

// Drives the progress window by hand in place of its usual exec(), so that Escape arrives while
// rows are being written.
void TiffDocTest::saveCancelledLeavesNoFile()
{
    // Escape in the progress window stops the write: no file, no temporary, and the
    // document still names the image it had, with nothing said.
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    // Makes the image read by region, so the save works from the file on disk.
    doc.setWholeImageLimit(1);
    const std::string source = Str(dir.filePath("big.bmp"));
    // Four million pixels, so that the write is still running when the key is pressed.
    QVERIFY(WriteSolidBmp(source, 2000, 2000, 0x00336699));
    doc.openImageFile(source);
    QVERIFY(doc.image().readByRegion());
    ui.messages.clear();
    const QString title = doc.title();
    const QString target = dir.filePath("copy.tif");
    ui.saveAnswers.enqueue({target, {}});

    // Filled in by the handler and checked after the save returns: QVERIFY and QCOMPARE leave
    // through a plain return, which a lambda returning int cannot hold.
    QString accessibleName;
    int rows = 0;
    bool wasWriting = false;
    bool stopped = false;
    ui.dialogHandler = [&](QDialog& d) {
        auto* saving = qobject_cast<SaveProgressDialog*>(&d);
        // Any other dialog that comes up is closed as rejected, and its title would then fail the
        // check of dialogTitles.
        if (!saving)
            return int(QDialog::Rejected);
        accessibleName = saving->accessibleName();
        // The bar counts rows, so its maximum is the image's height. It is read here, while the
        // dialog exists.
        rows = saving->progressBar()->maximum();
        saving->show();
        // Waiting for the write to begin matters: an earlier Escape would test only a save that
        // had not started. The wait also runs the event loop, which the window needs to make
        // progress.
        wasWriting = QTest::qWaitFor([saving] { return saving->isProcessing(); }, 10000);
        QTest::keyClick(saving, Qt::Key_Escape);
        // The window closes when the cancel has been carried out, so its result is read only after
        // that.
        stopped = QTest::qWaitFor([saving] { return !saving->isVisible(); }, 30000);
        return saving->result();
    };
    doc.onSaveImageFile();
    QCOMPARE(ui.dialogTitles, QStringList{"Saving Image"});
    QCOMPARE(accessibleName, QStringLiteral("Saving Image"));
    QCOMPARE(rows, 2000);
    QVERIFY(wasWriting);
    QVERIFY(stopped);
    QVERIFY(ui.messages.isEmpty());
    QVERIFY(!FileExists(Str(target)));
    // Counts what is left in the folder, because a partly written output may sit under a temporary
    // name and not under the target's.
    QCOMPARE(CountFilesEndingWith(Str(dir.path()), ".tmp"), size_t{0});
    QCOMPARE(doc.imagePath(), source);
    QCOMPARE(doc.title(), title);
}

void TiffDocTest::openDatabase()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const QString idb = dir.filePath("north.idb");
    QVERIFY(WriteImageSetFile(Str(idb), MakeSet(1, 4, "a")));
    prepare(State::BmpNoWorldFile, doc, ui, dir);
    // From the parenthesis on, without the space in front, so that it can be compared after each
    // change of the database part.
    const QString imagePart = doc.title().mid(doc.title().indexOf('('));

    ui.openAnswers.enqueue(idb);
    doc.onOpenImageDatabase();
    // Only part of the filter text is checked, so the chooser may offer more than this type.
    QVERIFY(ui.openFilters.last().contains("Image Set Files (*.idb) (*.idb)"));
    QVERIFY(ui.messages.isEmpty());
    QCOMPARE(doc.imageSet().images.size(), size_t(1));
    QCOMPARE(doc.imageSet().subImages.size(), size_t(4));
    QCOMPARE(doc.title(), idb + " " + imagePart);
    QCOMPARE(doc.openDatabasePath(), Str(idb));
    // The folder of the set becomes the folder for its output.
    QCOMPARE(doc.outputFolder(), Str(dir.path()));
    QVERIFY(doc.imageSetOpenFlag());

    // Opening another set replaces the lists.
    const QString other = dir.filePath("south.idb");
    QVERIFY(WriteImageSetFile(Str(other), MakeSet(2, 1, "b")));
    doc.openImageDatabase(Str(other));
    // Two and not three: the images of the first set are gone. The image part of the title
    // outlives both changes.
    QCOMPARE(doc.imageSet().images.size(), size_t(2));
    QCOMPARE(doc.imageSet().images[0]->fileName, std::string("b0.tif"));
    QCOMPARE(doc.title(), other + " " + imagePart);
}

void TiffDocTest::openDatabaseNameCheck()
{
    // Goes through the three kinds of name in turn on one document: a name to complete, a name to
    // refuse, and a new one. The refusal is checked against the set that the first step opened.
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    QVERIFY(WriteImageSetFile(Str(dir.filePath("north.idb")), MakeSet(1, 2, "a")));

    // A name without a dot is read with ".idb" appended.
    doc.openImageDatabase(Str(dir.filePath("north")));
    QVERIFY(ui.messages.isEmpty());
    QCOMPARE(doc.openDatabasePath(), Str(dir.filePath("north.idb")));
    QCOMPARE(doc.imageSet().images.size(), size_t(1));

    // Any other name is refused with OK only; the open set stays.
    doc.openImageDatabase(Str(dir.filePath("north.txt")));
    QCOMPARE(ui.messageTexts(), QStringList{"Not a TVD File"});
    QCOMPARE(ui.messages[0].icon, QMessageBox::Critical);
    QCOMPARE(ui.messages[0].buttons, QMessageBox::Ok);
    QCOMPARE(doc.imageSet().images.size(), size_t(1));
    QCOMPARE(doc.openDatabasePath(), Str(dir.filePath("north.idb")));
    QVERIFY(doc.imageSetOpenFlag());

    // A new database name, chosen in a chooser that accepts new names, creates an empty set.
    ui.messages.clear();
    // The folder "sub" does not exist either; it is made together with the set file.
    ui.openAnswers.enqueue(dir.filePath("sub/new.idb"));
    doc.onOpenImageDatabase();
    // Shows that the command used the chooser for new names; one for existing files could not
    // return this path.
    QCOMPARE(ui.openOrNewCalls, 1);
    QVERIFY(ui.messages.isEmpty());
    QCOMPARE(doc.openDatabasePath(), Str(dir.filePath("sub/new.idb")));
    QVERIFY(doc.imageSet().images.empty());
    ImageSetLists onDisk;
    // The empty set is on disk right away and reads back, not only held in memory.
    QVERIFY(ReadImageSetFile(Str(dir.filePath("sub/new.idb")), onDisk));
}

void TiffDocTest::refusedDatabaseIsNotAdopted_data()
{
    QTest::addColumn<QString>("name");
    // A QByteArray and not a string, since one of the rows holds zero bytes.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    // Refused for its extension, with the same message that any other name not ending in .idb
    // gets.
    QTest::newRow("world file") << "photo.tfw" << QByteArray("1.00\r\n0.00\r\n0.00\r\n-1.00\r\n5.00\r\n6.00\r\n")
                                << "Not a TVD File";
    // The length is given because the constructor would otherwise stop at the first zero byte and
    // keep three bytes of the ten.
    QTest::newRow("TIFF renamed .idb") << "scan.idb" << QByteArray("II*\0\x08\0\0\0\0\0", 10)
                                       << "The image database could not be read";
    // The count line announces three records and one follows, so the file looks right until its
    // end is reached.
    QTest::newRow("cut-off database") << "cut.idb" << QByteArray("3\r\na,b,1,2,3,4,5,6,0\r\n")
                                      << "The image database could not be read";
}

void TiffDocTest::refusedDatabaseIsNotAdopted()
{
    // Regression: a file that is not a database was adopted as the open set, and a later
    // Import wrote set records over it.
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const std::string previous = Str(dir.filePath("north.idb"));
    QVERIFY(WriteImageSetFile(previous, MakeSet(1, 2, "a")));
    // A good set is opened first; each refusal is then judged by whether this one is still the
    // open set.
    QVERIFY(doc.openImageDatabase(previous));
    const QString title = doc.title();
    const std::string refused = Str(dir.filePath(name));
    QVERIFY(WriteAllText(refused, bytes.toStdString()));

    ui.openAnswers.enqueue(QString::fromStdString(refused));
    doc.onOpenImageDatabase();
    QCOMPARE(ui.messages.size(), 1);
    // Only the start is compared, as the message may go on with details.
    QVERIFY2(ui.messages[0].text.startsWith(message), qPrintable(ui.messages[0].text));
    QCOMPARE(ui.messages[0].buttons, QMessageBox::Ok);
    QCOMPARE(doc.openDatabasePath(), previous);
    QCOMPARE(doc.imageSet().images.size(), size_t(1));
    QCOMPARE(doc.title(), title);
    // The refused file belongs to someone else's data, so it must keep its bytes.
    QCOMPARE(ReadAllText(refused), bytes.toStdString());

    // Importing it is refused too, and neither file changes.
    const std::string previousBefore = ReadAllText(previous);
    ui.openAnswers.enqueue(QString::fromStdString(refused));
    doc.onImportImageDatabase();
    // The list was not cleared: one message from the open and one from the import.
    QCOMPARE(ui.messages.size(), 2);
    QCOMPARE(ReadAllText(refused), bytes.toStdString());
    QCOMPARE(ReadAllText(previous), previousBefore);
}

void TiffDocTest::importDatabase_data()
{
    QTest::addColumn<bool>("heldByAnotherProgram");
    QTest::addColumn<bool>("appendedMeanwhile");
    QTest::newRow("set file free") << false << false;
    // Regression: a second writer of one set file lost the first one's change; the
    // window's import now waits for the set file's lock, saying so.
    QTest::newRow("set file held by another program") << true << false;
    // Regression: an image another program added after the window opened the set was
    // dropped by the window's next rewrite.
    QTest::newRow("image appended by another program") << false << true;
}

void TiffDocTest::importDatabase()
{
    QFETCH(bool, heldByAnotherProgram);
    QFETCH(bool, appendedMeanwhile);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const std::string open = Str(dir.filePath("open.idb"));
    const std::string imported = Str(dir.filePath("imported.idb"));
    QVERIFY(WriteImageSetFile(open, MakeSet(1, 4, "a")));
    QVERIFY(WriteImageSetFile(imported, MakeSet(2, 4, "b")));
    const std::string importedBefore = ReadAllText(imported);
    doc.openImageDatabase(open);
    // Plays the other program: the set file is rewritten after the document has read it, so the
    // document's lists are now older than the file.
    if (appendedMeanwhile) {
        ImageSetLists appended = MakeSet(1, 4, "a");
        const ImageSetLists other = MakeSet(1, 2, "c");
        // The file now holds a0 and c0 with 4 + 2 sub-images, while the document still knows a0
        // and its four.
        appended.images.push_back(other.images[0]);
        appended.subImages.insert(appended.subImages.end(), other.subImages.begin(), other.subImages.end());
        QVERIFY(WriteImageSetFile(open, appended));
    }

    // Held through a pointer so that the thread can take the lock over and release it by
    // destroying it.
    auto holder = std::make_unique<SetFileLock>();
    // Acquired before the import starts and before the thread exists, so the import is sure to
    // find the file locked.
    if (heldByAnotherProgram)
        QVERIFY(holder->acquire(open));
    // The import below blocks this thread while it waits, so the release has to come from another
    // one. In the rows without a held lock the thread merely sleeps and destroys an unused lock.
    // The lambda is mutable because reset() changes its captured pointer.
    std::thread otherProgram([held = std::move(holder)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.reset();
    });
    ui.openAnswers.enqueue(QString::fromStdString(imported));
    doc.onImportImageDatabase();
    // Joined before the first check: a failing check returns from the test, and destroying a
    // thread that is still joinable would end the program.
    otherProgram.join();
    if (heldByAnotherProgram) {
        QCOMPARE(ui.messages.size(), 1);
        QCOMPARE(ui.messages[0].text,
                 QString("waiting for another program to finish with the image set file %1").arg(ShownPath(open)));
    } else {
        QVERIFY(ui.messages.isEmpty());
    }
    // Without the other program, 1 + 2 images and 4 + 8 sub-images. With it, its image and two
    // sub-images come on top: 1 + 1 + 2 = 4 and 4 + 2 + 8 = 14.
    const size_t images = appendedMeanwhile ? 4 : 3;
    const size_t subImages = appendedMeanwhile ? 14 : 12;
    QCOMPARE(doc.imageSet().images.size(), images);
    QCOMPARE(doc.imageSet().subImages.size(), subImages);
    // The image the other program appended first stays, in the order things happened:
    // before the images imported after it.
    QCOMPARE(doc.imageSet().images.back()->fileName, std::string("b1.tif"));
    if (appendedMeanwhile) {
        QCOMPARE(doc.imageSet().images[1]->fileName, std::string("c0.tif"));
        // The first image's four tiles take indices 0 to 3 and those of c0 take 4 and 5, so index
        // 5 is c0's second tile.
        QCOMPARE(doc.imageSet().subImages[5]->fileName, std::string("c0r1c2.jpg"));
    }
    QCOMPARE(doc.openDatabasePath(), open);

    // The file is read again because the import must have written the merged lists back, not only
    // updated the window's.
    ImageSetLists onDisk;
    QVERIFY(ReadImageSetFile(open, onDisk));
    QCOMPARE(onDisk.images.size(), images);
    QCOMPARE(onDisk.subImages.size(), subImages);
    // The imported set is only read.
    QCOMPARE(ReadAllText(imported), importedBefore);
}

void TiffDocTest::databaseCancelChangesNothing()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const std::string open = Str(dir.filePath("open.idb"));
    QVERIFY(WriteImageSetFile(open, MakeSet(1, 4, "a")));
    doc.openImageDatabase(open);
    const QString title = doc.title();
    const std::string before = ReadAllText(open);

    // No answers are queued, so both choosers come back as cancelled.
    doc.onOpenImageDatabase();
    doc.onImportImageDatabase();
    // Both commands did ask; the first open went by path, without a chooser, and is not counted.
    QCOMPARE(ui.openFilters.size(), 2);
    QCOMPARE(doc.imageSet().images.size(), size_t(1));
    QCOMPARE(doc.title(), title);
    QCOMPARE(doc.openDatabasePath(), open);
    QCOMPARE(ReadAllText(open), before);
}

void TiffDocTest::exitEmptiesListsAndClosesWindow()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const std::string open = Str(dir.filePath("open.idb"));
    QVERIFY(WriteImageSetFile(open, MakeSet(1, 4, "a")));
    doc.openImageDatabase(open);
    const std::string before = ReadAllText(open);
    QSignalSpy close(&doc, &TIFFDoc::closeRequested);
    doc.onExit();
    QCOMPARE(close.count(), 1);
    // The lists are emptied in memory only; the set file, compared below, keeps its records.
    QVERIFY(doc.imageSet().images.empty());
    QVERIFY(doc.imageSet().subImages.empty());
    QCOMPARE(ReadAllText(open), before);
}

void TiffDocTest::commandLineFiles()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const std::string idb = Str(dir.filePath("north.idb"));
    QVERIFY(WriteImageSetFile(idb, MakeSet(1, 1, "a")));
    const std::string bmp = Str(dir.filePath("photo.bmp"));
    QVERIFY(WriteSolidBmp(bmp, 4, 4, 0));

    // The kind of file is told by its name, and each kind goes to its own open call; the return
    // value says whether the file was taken.
    QVERIFY(doc.openCommandLineFile(bmp));
    QVERIFY(doc.image().isOpen());
    QVERIFY(doc.openCommandLineFile(idb));
    QCOMPARE(doc.openDatabasePath(), idb);
    QCOMPARE(doc.imageSet().images.size(), size_t(1));

    // Anything else is a document archive; a file that is not one is refused.
    const std::string junk = Str(dir.filePath("notes.txt"));
    QVERIFY(WriteAllText(junk, "hello"));
    // The bitmap has no world file and left a message of its own.
    ui.messages.clear();
    QVERIFY(!doc.openCommandLineFile(junk));
    QCOMPARE(ui.messages.size(), 1);
    // A refused archive leaves the open set in place.
    QCOMPARE(doc.imageSet().images.size(), size_t(1));
}

void TiffDocTest::documentArchive()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const std::string idb = Str(dir.filePath("north.idb"));
    QVERIFY(WriteImageSetFile(idb, MakeSet(2, 3, "a")));
    doc.openImageDatabase(idb);

    const QString archive = dir.filePath("site.tvd");
    ui.saveAnswers.enqueue({archive, {}});
    doc.onSaveDocument();
    QVERIFY(ui.messages.isEmpty());
    // Regression: the proposal was built from the window title ("photo.jpg)").
    QCOMPARE(ui.saveCalls[0].proposedName, dir.filePath("north.tvd"));

    // A second document starts empty, so what it holds afterwards can have come only from the
    // archive.
    ScriptedInteraction ui2;
    TIFFDoc reopened(ui2);
    QVERIFY(reopened.openCommandLineFile(Str(archive)));
    QCOMPARE(reopened.imageSet().images.size(), size_t(2));
    QCOMPARE(reopened.imageSet().subImages.size(), size_t(6));
    // The last of six sub-images, a1r1c3.jpg, shows that the order was kept and not just the
    // count.
    QCOMPARE(reopened.imageSet().subImages[5]->fileName, doc.imageSet().subImages[5]->fileName);
}

// Regression: Ctrl+S offered "All Files" with the image's own name, and the name of an
// existing TIFF replaced it with a document archive without asking.
void TiffDocTest::documentSaveOffersItsOwnTypeAndAsksBeforeReplacing()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const std::string tif = Str(dir.filePath("ortho.tif"));
    CRasterImage image;
    QVERIFY(image.Create(40, 30, 24));
    QVERIFY(WriteTiffFile(tif, image));
    const std::string tiffBytes = ReadAllText(tif);
    doc.openImageFile(tif);
    QVERIFY(doc.image().isOpen());
    ui.messages.clear();

    // The user types the name of the open image itself, extension included.
    ui.saveAnswers.enqueue({QString::fromStdString(tif), {}});
    doc.onSaveDocument();
    QCOMPARE(ui.saveCalls.size(), 1);
    QCOMPARE(ui.saveCalls[0].filters, QStringList{"Tilvane Documents (*.tvd)"});
    QCOMPARE(ui.saveCalls[0].initialFilter, QStringLiteral("Tilvane Documents (*.tvd)"));
    // With no database open the proposal is the placeholder name, in the folder of the image.
    QCOMPARE(ui.saveCalls[0].proposedName, dir.filePath("Untitled.tvd"));
    // The TIFF is untouched; the archive goes beside it under its own extension.
    QCOMPARE(ReadAllText(tif), tiffBytes);
    ImageSetLists lists;
    // The extension is added to the whole name and replaces nothing, which gives "ortho.tif.tvd".
    // No such file existed, so no question is asked.
    QVERIFY(ReadImageSetArchive(tif + ".tvd", lists));
    QVERIFY(ui.messages.isEmpty());

    // An existing archive, named without its extension, is replaced only on Yes.
    const std::string site = Str(dir.filePath("site.tvd"));
    // Text that is no archive, so a successful read at the end proves that the file was replaced.
    QVERIFY(WriteAllText(site, "kept"));
    ui.saveAnswers.enqueue({dir.filePath("site"), {}});
    ui.messageAnswers.enqueue(QMessageBox::No);
    doc.onSaveDocument();
    QCOMPARE(ui.messages.size(), 1);
    // The name typed was "site"; the question has to be about the file that would really be
    // written.
    QVERIFY(ui.messages[0].text.contains(QStringLiteral("site.tvd already exists")));
    QCOMPARE(ui.messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(ReadAllText(site), std::string("kept"));
    ui.saveAnswers.enqueue({dir.filePath("site"), {}});
    ui.messageAnswers.enqueue(QMessageBox::Yes);
    doc.onSaveDocument();
    QCOMPARE(ui.messages.size(), 2);
    QVERIFY(ReadImageSetArchive(site, lists));
}

void TiffDocTest::brightness()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    // Blue 10, green 200, red 255.
    prepare(State::BmpNoWorldFile, doc, ui, dir);
    // A bitmap of its own, with one dark and two bright channels, so that darkening by 20 shows
    // both the stop at zero and a plain subtraction.
    const std::string bmp = Str(dir.filePath("b.bmp"));
    QVERIFY(WriteSolidBmp(bmp, 3, 2, 0x000AC8FF));
    doc.openImageFile(bmp);

    // Cancel leaves the image as it is whatever the dialog shows.
    ui.dialogHandler = [](QDialog& dialog) {
        auto& brightness = static_cast<BrightnessDialog&>(dialog);
        QTest::keyClicks(brightness.edit(), "-20");
        return int(QDialog::Rejected);
    };
    doc.onImageBrightness();
    // The dialog showed a changed value before it was cancelled, so an edit recorded too early
    // would be seen here.
    QCOMPARE(EditedPixel(doc, 1, 1), Colour(0x000AC8FF));

    ui.dialogHandler = [](QDialog& dialog) {
        auto& brightness = static_cast<BrightnessDialog&>(dialog);
        brightness.edit()->clear();
        QTest::keyClicks(brightness.edit(), "-20");
        return int(QDialog::Accepted);
    };
    // Created after the cancelled run, so the one update belongs to the accepted change.
    QSignalSpy updates(&doc, &TIFFDoc::documentUpdated);
    doc.onImageBrightness();
    QCOMPARE(ui.dialogTitles.last(), QStringLiteral("Image Brightness"));
    // (10, 200, 255) darkened by 20 is (0, 180, 235).
    QCOMPARE(EditedPixel(doc, 2, 0), Colour(0x0000B4EB));
    QCOMPARE(updates.count(), 1);
}

void TiffDocTest::truncatedTiffGivesOneMessage_data()
{
    QTest::addColumn<QString>("fixture");  // empty: our own TIFF, cut to a third
    QTest::addColumn<QString>("message");  // empty: only one message, naming the file
    QTest::newRow("cut before its directory") << QString() << QString();
    // Regression: the message was libtiff's "Read error at scanline 4294967295".
    QTest::newRow("cut in its third strip")
        << "cut.tif"
        << "%1 could not be read completely: only the first 8 of 20 rows could be read.\n"
           "What could not be read is shown black.";
}

void TiffDocTest::truncatedTiffGivesOneMessage()
{
    // Regression: a damaged TIFF raised a stack of library boxes titled with function names.
    QFETCH(QString, fixture);
    QFETCH(QString, message);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const std::string path = Str(dir.filePath("cut.tif"));
    if (fixture.isEmpty()) {
        CRasterImage image;
        QVERIFY(image.Create(300, 200, 24));
        QVERIFY(WriteTiffFile(path, image));
        const std::string whole = ReadAllText(path);
        // The first third keeps the header, but the directory it points to lies beyond the cut, so
        // nothing can be shown.
        QVERIFY(WriteAllText(path, whole.substr(0, whole.size() / 3)));
    } else {
        QVERIFY(
            QFile::copy(QStringLiteral(TILVANE_SOURCE_DIR "/tests/fixtures/ui/") + fixture, dir.filePath("cut.tif")));
    }

    doc.openImageFile(path);
    // Delivers anything still queued, so that a late second message would be counted.
    QCoreApplication::processEvents();
    // A file that can be read in part still opens, and then also reports its missing world file,
    // as any image without a place does. One that does not open gives the single message.
    QCOMPARE(ui.messages.size(), 1 + (doc.image().isOpen() ? 1 : 0));
    QVERIFY2(ui.messages[0].text.contains(QString::fromStdString(path)), qPrintable(ui.messages[0].text));
    // The title is the program's name and not that of a library function.
    QCOMPARE(ui.messages[0].title, QString("Tilvane"));
    QVERIFY(!ui.messages[0].text.contains("4294967295"));
    if (!message.isEmpty())
        QCOMPARE(ui.messages[0].text, message.arg(QString::fromStdString(path)));
}

void TiffDocTest::refusedOpenForgetsThePreviousImage_data()
{
    QTest::addColumn<QString>("refused");
    QTest::addColumn<bool>("databaseOpen");
    QTest::newRow("damaged file") << "broken.bmp" << false;
    QTest::newRow("missing file") << "missing.bmp" << false;
    QTest::newRow("unsupported type") << "x.gif" << false;
    // The same failure with a set open: the title must then fall back to the set's path and not to
    // "Untitled".
    QTest::newRow("damaged file, database open") << "broken.bmp" << true;
}

void TiffDocTest::refusedOpenForgetsThePreviousImage()
{
    // Regression: after a refused open the World File Editor stayed enabled and its OK
    // rewrote the previous image's world file with zeros; the title still named that image.
    QFETCH(QString, refused);
    QFETCH(bool, databaseOpen);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const std::string set = Str(dir.filePath("site.idb"));
    // Opened before the image, so that the title holds both parts when the refusal comes.
    if (databaseOpen)
        QVERIFY(doc.openImageDatabase(set));
    prepare(State::BmpWithWorldFile, doc, ui, dir);
    const std::string world = Str(dir.filePath("photo.bpw"));
    const std::string worldBefore = ReadAllText(world);
    // Makes sure that there is a world file path to forget; without it the check after the refusal
    // would prove nothing.
    QCOMPARE(doc.worldFilePath(), world);
    // Written in all rows but used by the "broken.bmp" ones only; the other two names are left
    // without a file.
    QVERIFY(WriteAllText(Str(dir.filePath("broken.bmp")), "BM this is not a bitmap"));

    doc.openImageFile(Str(dir.filePath(refused)));
    QVERIFY(!doc.image().isOpen());
    QCOMPARE(doc.worldFilePath(), std::string());
    QCOMPARE(doc.titlePath(), std::string());
    QVERIFY(!doc.geoReferencedFlag());
    // The image part goes, the database part stays.
    QCOMPARE(doc.title(), databaseOpen ? QString::fromStdString(set) : QStringLiteral("Untitled"));
    using namespace CommandId;
    for (int id : {kWorldFileEditor, kImageProperties, kSaveImageFile, kChangeResolution, kAddImageToSet})
        QVERIFY2(!doc.isCommandEnabled(id), qPrintable(QString::number(id)));

    // The commands refuse to run even when called: no editor, nothing written.
    ui.dialogHandler = [](QDialog& d) {
        if (auto* editor = qobject_cast<WorldFileEditor*>(&d))
            QTest::mouseClick(editor->okButton(), Qt::LeftButton);
        return d.result();
    };
    ui.dialogTitles.clear();
    // Called directly, since a disabled menu entry alone would not stop a call that comes some
    // other way.
    doc.onWorldFileEditor();
    doc.onImageProperties();
    QVERIFY(ui.dialogTitles.isEmpty());
    QCOMPARE(ReadAllText(world), worldBefore);
}

void TiffDocTest::jpeg2000UsesItsOwnWorldFile()
{
    // Regression: a JPEG 2000 image looked for the old converter's site.bmp, so the World
    // File Editor had no save target and the reference points had no world file to write.
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    const QString jp2 = dir.filePath("site.jp2");
    QVERIFY(QFile::copy(QStringLiteral(TILVANE_SOURCE_DIR "/tests/fixtures/ui/site.jp2"), jp2));
    const std::string world = Str(dir.filePath("site.j2w"));
    doc.openImageFile(Str(jp2));
    QVERIFY(doc.image().isOpen());
    // The message names site.j2w, the world file that belongs to a .jp2 image.
    QCOMPARE(ui.messageTexts(), QStringList{"Georefence file not found.\n\n" + QString::fromStdString(world)});
    QCOMPARE(doc.worldFilePath(), world);
    QVERIFY(doc.isCommandEnabled(CommandId::kWorldFileEditor));

    // The editor saves beside the image.
    ui.messages.clear();
    // Types into the editor as a user would and confirms; the editor's own checks and save then
    // run unchanged.
    ui.dialogHandler = [](QDialog& d) {
        if (auto* editor = qobject_cast<WorldFileEditor*>(&d)) {
            // Both pixel sizes: a pixel size of 0 places no image and is refused.
            for (const WorldFileField field : {WorldFileField::XResolution, WorldFileField::YResolution}) {
                // Emptied first, so that "0.5" is the whole value and not added to the one shown.
                editor->field(field)->clear();
                QTest::keyClicks(editor->field(field), QStringLiteral("0.5"));
            }
            QTest::mouseClick(editor->okButton(), Qt::LeftButton);
        }
        return d.result();
    };
    doc.onWorldFileEditor();
    QCOMPARE(ui.messageTexts(), QStringList{"Save World File"});
    GeoReference geo;
    QVERIFY(ReadWorldFile(world, geo));
    QCOMPARE(geo.pixelSizeX, 0.5);
    // Removed so that the world file read at the end can only be the one made through the
    // reference points.
    QVERIFY(std::remove(world.c_str()) == 0);

    // So do the two reference points.
    ui.messages.clear();
    ui.dialogTitles.clear();
    int points = 0;
    // Serves both dialogs of the sequence: each point gets its ground position, and the editor
    // that follows is confirmed as it was filled in.
    ui.dialogHandler = [&points](QDialog& d) {
        if (auto* point = qobject_cast<PointCoordinatesDialog*>(&d)) {
            // The counter is raised before it is compared, so the first dialog gets (1000, 2000)
            // and later ones (1004, 1996).
            const bool first = ++points == 1;
            point->xEdit()->setText(first ? QStringLiteral("1000") : QStringLiteral("1004"));
            point->yEdit()->setText(first ? QStringLiteral("2000") : QStringLiteral("1996"));
            point->accept();
        } else if (auto* editor = qobject_cast<WorldFileEditor*>(&d)) {
            QTest::mouseClick(editor->okButton(), Qt::LeftButton);
        }
        return d.result();
    };
    // Pixel (0, 0) lies at 1000, 2000 and pixel (4, 4) at 1004, 1996: four pixels span four ground
    // units each way, which makes a pixel size of 1 and an x origin of 1000.
    QCOMPARE(doc.referencePointClicked({0, 0}, 1.0, 1), TIFFDoc::ReferencePointOutcome::Taken);
    QCOMPARE(doc.referencePointClicked({4, 4}, 1.0, 2), TIFFDoc::ReferencePointOutcome::Taken);
    // The editor opens by itself once the second point is taken; no command is called for it here.
    QCOMPARE(ui.dialogTitles, (QStringList{"Point Coordinates", "Point Coordinates", "World File Editor"}));
    QCOMPARE(ui.messageTexts(), QStringList{"Save World File"});
    QVERIFY(ReadWorldFile(world, geo));
    // Only the first point's position gives this value, so the world file was written from the
    // points.
    QCOMPARE(geo.originX, 1000.0);
}

// Supplies main() with the application object that the dialogs need. The class is declared in a
// .cpp file, so the generated moc code has to be included after it.
QTEST_MAIN(TiffDocTest)
#include "tiff_doc_test.moc"
