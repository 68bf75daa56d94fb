// TIFFDoc: the single document of the window. It owns the open image (OpenImage: its
// pixels, edits and geo-reference); views ask it for the image whenever it announces a
// change (documentUpdated). It also keeps the type and path of the image as the title
// and the file commands use them, the flags that enable the commands, and the open
// image set. It runs the file and set commands (Open/Save
// Image File, Open/Import Image Database, the document archive, Exit) and the edit
// commands (Image Brightness, Convert to Greyscale, Undo, Redo), asks before unsaved
// edits are dropped, and answers whether each command is enabled. All loading,
// saving, parsing and pixel work is done by the core; this class only words the
// results for the user through UserInteraction. Everything runs on the window's
// thread, but for the writes of Save Image File and the Tools dialogs, which run on
// the workers of their modal windows.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "geo/image_loader.h"
#include "geo/image_operations.h"
#include "geo/open_image.h"
#include "geo/reference_points.h"
#include "imageset/open_set.h"
#include "imageset/records.h"
#include "raster/image_format.h"
#include "raster/image_pixels.h"
#include "raster/pixel_edits.h"
#include "raster/raster_image.h"

class DecodeRelay;
class SetMosaic;
class QFileSystemWatcher;
class UserInteraction;
struct CropSelection;

/// The window title after an image path has been put into `title`: the title is cut
/// before its first "(" when it holds a ")" after its first character, then " (" + path
/// + ")" is appended; a bare "Untitled" contributes nothing.
QString ApplyTitleRule(const QString& title, const QString& imagePath);
/// The title after an image database has been opened: the database path, then a blank
/// and the parenthesised part of the old title when it has one.
QString DatabaseTitle(const QString& title, const QString& databasePath);

/// The Open Image File filter as Qt file-dialog filters.
QStringList OpenImageFileFilters();
/// The Save Image File filters offered for an image type code; empty for codes other
/// than JPEG, BMP and TIFF.
QStringList SaveImageFileFilters(ImageType type);
/// The default extension of Save Image File: ".bmp" for BMP, ".tif" for TIFF, else ".jpg".
QString DefaultSaveExtension(ImageType type);

class TIFFDoc : public QObject {
    Q_OBJECT
public:
    explicit TIFFDoc(UserInteraction& interaction, QObject* parent = nullptr);
    ~TIFFDoc() override;

    // The image.
    /// The image the view shows and Save, Brightness, Greyscale, Undo, Redo, Change
    /// Resolution and Image Properties work on; not open before an image is opened or
    /// after an Open Image File that opened nothing.
    const OpenImage& image() const { return m_image; }
    /// The image's record to change in place (its geo-reference); views are told by
    /// updateAllViews(). Edits go through the commands, which keep the marker right.
    OpenImage& image() { return m_image; }
    /// Images opened since the document was made (opened, re-opened after a write,
    /// opened from a set): a new count means a new image.
    uint64_t imageOpenings() const { return m_imageOpening; }
    /// The file of the image read by region was replaced, changed or removed since it
    /// was opened: what is on screen stays, nothing more is read from it.
    bool imageFileChanged() const { return m_image.fileChanged(); }
    /// Images whose pixels take more bytes than this are read by region from their
    /// file instead of being loaded whole; 0 loads every image whole.
    void setWholeImageLimit(uint64_t bytes) { m_wholeImageLimit = bytes; }
    uint64_t wholeImageLimit() const { return m_wholeImageLimit; }
    /// Where files without a region reader are decoded once to be read by region.
    void setDecodeCacheFolder(const std::string& folder) { m_decodeCacheFolder = folder; }
    /// The image's pixels as every output writes them (Save Image File, Change
    /// Resolution, Clip Selection, Add Image to Set): its source, its edits and where it
    /// lies; empty when no image is open.
    ImagePixels currentPixels() const;
    /// The image has edits that are not in any file saved since it was opened.
    bool hasUnsavedEdits() const { return m_image.hasUnsavedEdits(); }
    /// Before the image is dropped (Exit, closing the window, opening another image):
    /// when it has unsaved edits, asks whether to save them. True when the image may go:
    /// nothing was unsaved, the user chose Discard, or Save wrote the image.
    bool confirmDroppingEdits();
    /// Closing the window: true when it may close (Exit has asked already).
    bool queryClose();
    bool imageLoadedFlag() const { return m_imageLoaded; }
    bool saveImageFlag() const { return m_saveImage; }
    bool geoReferencedFlag() const { return m_geoReferenced; }
    void setGeoReferencedFlag() { m_geoReferenced = true; }
    ImageType imageTypeCode() const { return m_imageType; }
    const std::string& imagePath() const { return m_imagePath; }
    const std::string& titlePath() const { return m_titlePath; }
    const std::string& worldFilePath() const { return m_worldFilePath; }

    // Image set.
    const ImageSetLists& imageSet() const { return m_openSet.lists(); }
    bool imageSetOpenFlag() const { return m_openSet.isOpen(); }
    const std::string& lastChosenDatabasePath() const { return m_lastDatabasePath; }
    const std::string& openDatabasePath() const { return m_openSet.path(); }
    const std::string& outputFolder() const { return m_outputFolder; }

    // The map: the open set shown as one picture in place of an image.
    /// The set's map is the image shown (read-only: no edit, save or output from it).
    bool mapShown() const { return m_map != nullptr; }
    /// The map shown; null when none is.
    const SetMosaic* map() const { return m_map.get(); }
    /// The file name of the image on top at pixel (column, row) of the map; empty where
    /// none lies or no map is shown.
    QString mapImageNameAt(uint32_t column, uint32_t row) const;
    /// The status-bar text of the map's tile and level files missing on disk; empty
    /// when none is missing or no map is shown.
    QString mapMissingText() const;

    // Title.
    const QString& title() const { return m_title; }
    void setTitle(const QString& title);

    /// Whether the command with this id is enabled, by the document's rules. Commands
    /// the document has no rule for are enabled.
    bool isCommandEnabled(int commandId) const;

    // Commands.
    void onOpenImageFile();
    void onSaveImageFile();
    void onOpenImageDatabase();
    void onImportImageDatabase();
    /// Image Brightness: records the chosen offset as an edit of the image.
    void onImageBrightness();
    /// Convert to Greyscale: records the edit that replaces every pixel by the mean of
    /// its channels, with a prompt in the status bar while it runs.
    void onConvertToGreyscale();
    /// Undo / Redo: takes back the last edit in force, or makes again the last one undone.
    void onUndo();
    void onRedo();
    /// Asks about unsaved edits; unless cancelled, empties the set's lists when one is
    /// open, then asks the window to close.
    void onExit();
    /// Add Image to Set: tiles the current image into the open set through its dialog;
    /// refused with a message when no image set is open.
    void onAddImageToSet();
    /// Add Multiple Images to Set: the batch processor; the set is reloaded from its
    /// file when the dialog ends otherwise than with OK.
    void onAddMultipleImagesToSet();
    /// View Image Set: the Image Set View; on OK its lists are committed, the removed
    /// images' tile files deleted, and a chosen file opened with its stored geo-reference.
    void onViewImageSet();
    /// View Image Set as Map: the open set, every tile at its ground position, as the
    /// image shown. False (after saying why) when it could not be shown.
    bool onViewImageSetAsMap();
    /// Reads the map's set file again and redraws when it changed (after the window's
    /// own change of the set, or another program's).
    void reloadMap();
    /// Ctrl+O: opens an image file or an image database, by the chosen file's name.
    void onFileOpen();
    /// Ctrl+S: asks for a file name and stores the set's lists in the document archive.
    void onSaveDocument();

    /// Loads `path` as Open Image File does once a file has been chosen.
    void openImageFile(const std::string& path);
    /// Opens `path` as Open Image Database does once a file has been chosen: reads it,
    /// or creates an empty database when nothing is there. A file that is not an image
    /// database is refused with a message and the previous set stays open (false).
    bool openImageDatabase(const std::string& path);
    /// Opens a file named on the command line: an image as Open Image File, a ".idb" file
    /// as Open Image Database, anything else as a document archive. False when the
    /// archive cannot be read (the message has been shown).
    bool openCommandLineFile(const std::string& path);
    /// Stores / loads the set's lists in the document archive form.
    bool saveDocumentArchive(const std::string& path);
    bool loadDocumentArchive(const std::string& path);

    /// Opens an image the application has just written (a crop, a reduced copy) in place
    /// of the current one: sets the loaded flag, looks up its world file (showing
    /// `missingWorldFileMessage`, a core message constant or one of the WindowTexts,
    /// when none is found and it is not null), applies the title rule and updates the
    /// views. False when the current image's unsaved edits were kept (Cancel) or the
    /// file could not be opened (the message has been shown).
    bool openWrittenImage(const std::string& path, ImageType type, const char* missingWorldFileMessage);
    /// Copies the image path into the title path, applies the title rule, updates the views.
    void refreshTitle();
    // Tools (tiff_doc_tools.cpp): each opens its dialog and applies what it returns.
    /// Change Resolution: writes a reduced copy of the current image, then re-opens it
    /// when asked.
    void onChangeResolution();
    /// World File Editor: shows the current image's geo-reference, saves it as the
    /// image's world file and applies it.
    void onWorldFileEditor();
    /// Image Properties: the current image's size, pixel scale and corner.
    void onImageProperties();
    /// A crop rectangle chosen in the view: the Clip Selection Information dialog
    /// writes it, and the result is re-opened when asked.
    void cropSelectionMade(const CropSelection& selection);
    /// What became of a reference-point click, and so of the mouse mode.
    enum class ReferencePointOutcome {
        Taken,  // the point was entered; the mode goes on
        Cancelled,  // the point's dialog was cancelled: the mode ends
        PickAgain,  // the two points gave no solution: the mode starts again
    };
    /// A reference-point click of Geo-reference by User Points at `viewPixel` (client
    /// point plus scroll) at `zoom`; `clickNumber` 1 or 2. Asks for the point's ground
    /// coordinates; after the second, solves, shows the World File Editor and applies
    /// its values.
    ReferencePointOutcome referencePointClicked(QPoint viewPixel, double zoom, int clickNumber);

    /// Geo-reference by Control Points wrote the image's world file: the image takes
    /// the geo-reference written, and the views show it.
    void applyWrittenGeoReference(const GeoReferenceResult& written);

    UserInteraction& interaction() { return m_interaction; }

public slots:
    /// Asks every view to show the document again.
    void updateAllViews();

    /// Says once that the image's file changed under it, and stops reading it. Called
    /// when the file is seen to have changed (the watcher) or failed to read.
    void checkImageFile();
    /// Before an output of an image read by region: true, after saying why, when its
    /// file changed since it was opened, so nothing can be written from it.
    bool refuseOutputFromChangedFile();
    /// A background decode of the image's file went on or ended (posted to the
    /// window's thread): the prompt shows how far it is, the views draw again, and a
    /// decode that failed is reported once.
    void decodeProgressed(uint32_t rowsDone, uint32_t rows);
    void decodeFinished(const Status& outcome);
    /// Shows `text`, saying that part of the image's file could not be read, unless
    /// that was said already for this image.
    void reportUnreadablePart(const QString& text);

signals:
    void documentUpdated();
    /// More of the current image's pixels can be read (a background decode went on):
    /// the views draw again without anything else having changed.
    void pixelsArrived();
    /// The image's file changed or went: views stop asking it for pixels.
    void imageFileFrozen();
    /// The image's edits became saved or unsaved.
    void unsavedEditsChanged(bool unsaved);
    void titleChanged(const QString& title);
    /// A command changed what the menu enabling rules depend on.
    void commandStateChanged();
    void closeRequested();
    /// The map is about to be read again: views stop reading it and drop what they drew.
    void mapReloading();
    /// The view is to centre on image position (column, row) of the map.
    void mapCentreRequested(double column, double row);
    /// The map was read again (or shown): the missing-file count may have changed.
    void mapChanged();
    /// A prompt for pane 0 of the status bar.
    void promptChanged(const QString& text);

private:
    /// Opens a file chosen in the Image Set View with the set's stored geo-reference.
    void openImageFromSet(const std::string& path, double x, double y, double pixelSize);
    /// Forgets the image and everything that described it: path, folder, type, title
    /// path, world-file path and geo-reference.
    void forgetImage();
    /// The one open of every image: `path` in place of the current image, with the
    /// window's options (large images by region, files without a region reader decoded
    /// in the cache folder, the decode's reports posted here). The status as for
    /// OpenImage::open; on an image opened, the loaded flag is set and its file watched.
    /// `keepOnFailure`: a file that opens nothing leaves the current image as it was.
    Status openImage(const std::string& path, const CancelCheck& cancel, bool worldFile, bool keepOnFailure);
    /// Records an edit of the image, or takes one back or makes it again, then updates
    /// the views and the unsaved-edits marker.
    void changeEdits(const std::function<void(OpenImage&)>& change);
    /// Save Image File; true when the image was written whole.
    bool saveImageFile();
    /// Shows `map` (of the open set) as the image, once unsaved edits may go.
    bool showMap(std::unique_ptr<SetMosaic> map);
    /// Centres the map on the image named `fileName` in `folder`, showing the map first.
    void goToOnMap(const std::string& fileName, const std::string& folder);
    /// A map command refused: says that the map is read-only. True when the map is shown.
    bool refuseOnMap();
    /// After a change of the open set by the window: the map follows it.
    void followSetChange();
    /// A watched file changed: the image's file, or the map's set file.
    void watchedFileChanged(const QString& path);
    /// Starts watching the file the image is read from, as it is now.
    void watchImageFile(const std::string& path);
    /// Says that the image's file changed under it; the views stop reading it.
    void tellImageFileChanged();
    /// Says what OpenImage decided of a part of the file that could not be read, in
    /// `text` when that is the failure itself.
    void tellUnreadablePart(OpenImage::UnreadablePart part, const QString& text);
    /// The document's world-file lookup for the current image: forms the world-file
    /// path from the file actually loaded and re-reads an existing world file into the
    /// image. True when one was read.
    bool lookUpCurrentWorldFile();
    /// Puts four geo-reference values (world-file order: pixel size X, pixel size Y,
    /// origin X, origin Y) and the coordinate system they are in (a scale factor may
    /// have changed its unit) into the current image, sets the geo-referenced flag and
    /// updates the views.
    void applyGeoReference(const std::array<double, 6>& worldFileValues, const std::string& crs);
    /// Shows the World File Editor with the solution of the two reference points.
    bool confirmReferencePoints();

    UserInteraction& m_interaction;
    QString m_title;

    OpenImage m_image;
    bool m_closeConfirmed = false;  // Exit asked about unsaved edits already
    QFileSystemWatcher* m_watcher = nullptr;
    uint64_t m_wholeImageLimit = uint64_t{64} << 20;
    std::string m_decodeCacheFolder;
    std::shared_ptr<DecodeRelay> m_decodeRelay;
    uint64_t m_openings = 0;  // opens tried, counting from 1
    uint64_t m_imageOpening = 0;  // the open that gave the current image

    // The open image set (its file, lists and the file as last seen); without an open
    // file, the lists of a document archive.
    OpenImageSet m_openSet;
    // The map shown, the same object as the image's source while it is shown.
    std::shared_ptr<SetMosaic> m_map;
    std::string m_lastDatabasePath;
    bool m_saveImage = false;
    bool m_geoReferenced = false;
    std::string m_outputFolder;
    std::string m_imageFolder;
    ImageType m_imageType = ImageType::None;
    std::string m_titlePath;
    bool m_imageLoaded = false;
    std::string m_imagePath;
    std::string m_worldFilePath;
    // The two points of Geo-reference by User Points, cleared at each first click.
    ReferencePoint m_referencePoints[2];
};
