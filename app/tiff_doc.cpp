#include "app/tiff_doc.h"
#include "app/set_file_notices.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QPointer>

#include <mutex>

#include <functional>
#include <span>
#include <utility>

#include "app/command_ids.h"
#include "app/user_interaction.h"
#include "base/path.h"
#include "base/text.h"
#include "geo/world_file.h"
#include "imageset/archive.h"
#include "imageset/image_set_file.h"
#include "imageset/set_health.h"
#include "imageset/set_mosaic.h"
#include "imageset/set_file_lock.h"
#include "geo/crs.h"
#include "geo/image_loader.h"
#include "geo/image_operations.h"
#include "imageset/set_operations.h"
#include "ui/brightness_dialog.h"
#include "ui/image_output.h"
#include "ui/save_options_dialog.h"
#include "ui/save_progress_dialog.h"
#include "ui/wait_cursor.h"
#include "ui/window_texts.h"

namespace {

QString ApplicationTitle() { return WindowText(WindowTexts::kApplicationTitle); }

QString ToQString(const std::string& text) { return QString::fromStdString(text); }

bool IsOneOf(ImageType type, std::initializer_list<ImageType> types)
{
    for (ImageType t : types)
        if (t == type)
            return true;
    return false;
}

/// A geo-reference with a usable pixel size: the image can be reduced or tiled.
bool HasPixelSize(const GeoReference& geo) { return geo.pixelSizeX > 0 && geo.pixelSizeY != 0; }

// The formats Open Image File offers, in the order its dialog lists them.
const ImageType kOpenDialogTypes[] = {ImageType::Bmp, ImageType::Jpeg, ImageType::Jpeg2000, ImageType::Tiff,
                                      ImageType::MrSid};
// The formats the framework's Open offers beside image databases.
const ImageType kFileOpenDialogTypes[] = {ImageType::Bmp, ImageType::Jpeg, ImageType::Jpeg2000, ImageType::Tiff};

// One "text|patterns|" entry of a filter string.
QString FilterEntry(const char* text, const char* patterns)
{
    return QString::fromLatin1(text) + QLatin1Char('|') + QString::fromLatin1(patterns) + QLatin1Char('|');
}

// "*.bmp;*.jpg;*.jpeg": every extension of the formats, in order.
QString ExtensionPatterns(std::span<const ImageType> types)
{
    QStringList patterns;
    for (ImageType type : types)
        for (const char* extension : FindImageFormat(type)->extensions)
            if (extension)
                patterns << QLatin1Char('*') + QString::fromLatin1(extension);
    return patterns.join(QLatin1Char(';'));
}

QString SaveEntry(ImageType type)
{
    const ImageFormat* format = FindImageFormat(type);
    return FilterEntry(format->saveDialogText, format->dialogPatterns);
}

QString FileOpenFilter()
{
    return QStringLiteral("BMP, JPEG,JPEG2000 and TIFF Files|") + ExtensionPatterns(kFileOpenDialogTypes) +
           QStringLiteral("|Image Directory Files (*.idb)|*.idb||");
}

const char* kImageSetFilter = "Image Set Files (*.idb)|*.idb||";

/// The document archive's own file type, as a Qt file-dialog filter.
QString DocumentFilter()
{
    const QString extension = QString::fromLatin1(kArchiveExtension);
    return QStringLiteral("Tilvane Documents (*%1)").arg(extension);
}

/// A reader's reason with the file it concerns in front, as "<file>: <reason>".
QString ReasonAboutFile(const std::string& path, const Status& status)
{
    return ShownPath(path) + QStringLiteral(": ") + ToQString(status.message());
}

/// A missing world file's message with the name that was looked for under it.
QString MissingWorldFileText(const QString& message, const std::string& worldFilePath)
{
    if (worldFilePath.empty())
        return message;
    return QCoreApplication::translate("TIFFDoc", "%1\n\n%2").arg(message, ShownPath(worldFilePath));
}

/// The Save Image File proposal: the image's name up to the first "." of its file
/// name, in the image's folder (dots in folder names are kept).
std::string ProposedSaveName(const std::string& imagePath)
{
    const std::string fileName = FileNameOf(imagePath);
    return imagePath.substr(0, imagePath.size() - fileName.size()) + PathBeforeFirstDot(fileName);
}

}  // namespace

QString ApplyTitleRule(const QString& title, const QString& imagePath)
{
    QString remaining = title;
    if (remaining.indexOf(QLatin1Char(')')) > 0) {
        const qsizetype open = remaining.indexOf(QLatin1Char('('));
        if (open >= 0)
            remaining.truncate(open);
    }
    if (remaining == WindowText(WindowTexts::kUntitled))
        remaining.clear();
    return remaining + QStringLiteral(" (") + imagePath + QStringLiteral(")");
}

QString DatabaseTitle(const QString& title, const QString& databasePath)
{
    const qsizetype open = title.indexOf(QLatin1Char('('));
    if (open >= 0 && title.indexOf(QLatin1Char(')'), open) > open)
        return databasePath + QLatin1Char(' ') + title.mid(open);
    return databasePath;
}

QStringList OpenImageFileFilters()
{
    QString filter = QStringLiteral("BMP, JPEG, JPEG2000, TIFF, and MrSid Files|") +
                     ExtensionPatterns(kOpenDialogTypes) + QLatin1Char('|');
    for (ImageType type : kOpenDialogTypes) {
        const ImageFormat* format = FindImageFormat(type);
        filter += FilterEntry(format->openDialogText, format->dialogPatterns);
    }
    return ConvertFilterString(filter + QLatin1Char('|'));
}

QStringList SaveImageFileFilters(ImageType type)
{
    QString filter;
    switch (type) {
    case ImageType::Jpeg:
        filter = SaveEntry(ImageType::Jpeg) + SaveEntry(ImageType::Tiff) + SaveEntry(ImageType::Bmp) + "|";
        break;
    case ImageType::Bmp:
        filter = SaveEntry(ImageType::Bmp) + SaveEntry(ImageType::Jpeg) + SaveEntry(ImageType::Tiff) + "|";
        break;
    case ImageType::Tiff:
        filter = SaveEntry(ImageType::Tiff) + SaveEntry(ImageType::Bmp) + SaveEntry(ImageType::Jpeg) + "|";
        break;
    default:
        break;
    }
    return ConvertFilterString(filter);
}

QString DefaultSaveExtension(ImageType type)
{
    if (type == ImageType::Bmp)
        return QStringLiteral(".bmp");
    if (type == ImageType::Tiff)
        return QStringLiteral(".tif");
    return QStringLiteral(".jpg");
}

// Carries what a background decode tells from its thread to the document, for as long
// as the document exists: the document forgets the relay before it goes, and a report
// posted meanwhile waits for the lock.
class DecodeRelay {
public:
    explicit DecodeRelay(TIFFDoc* document) : m_document(document) {}
    void forget()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_document = nullptr;
    }
    /// Has `call` run with the document on its thread, unless the document has gone.
    void post(std::function<void(TIFFDoc&)> call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (TIFFDoc* document = m_document)
            QMetaObject::invokeMethod(
                document, [document, call = std::move(call)] { call(*document); }, Qt::QueuedConnection);
    }

private:
    std::mutex m_mutex;
    TIFFDoc* m_document;
};

TIFFDoc::TIFFDoc(UserInteraction& interaction, QObject* parent)
    : QObject(parent),
      m_interaction(interaction),
      m_title(WindowText(WindowTexts::kUntitled)),
      m_decodeRelay(std::make_shared<DecodeRelay>(this))
{}

TIFFDoc::~TIFFDoc() { m_decodeRelay->forget(); }

Status TIFFDoc::openImage(const std::string& path, const CancelCheck& cancel, bool worldFile, bool keepOnFailure)
{
    const uint64_t opening = ++m_openings;
    LoadImageOptions options;
    options.regionsAbove = m_wholeImageLimit;
    options.decodeCacheFolder = m_decodeCacheFolder;
    options.cancel = cancel;
    options.worldFile = worldFile;
    // Reports of a decode are taken only while its image is the current one.
    std::shared_ptr<DecodeRelay> relay = m_decodeRelay;
    options.decodeListener.progress = [relay, opening](uint32_t rowsDone, uint32_t rows) {
        relay->post([=](TIFFDoc& document) {
            if (document.m_imageOpening == opening)
                document.decodeProgressed(rowsDone, rows);
        });
    };
    options.decodeListener.ended = [relay, opening](const Status& outcome) {
        relay->post([=](TIFFDoc& document) {
            if (document.m_imageOpening == opening)
                document.decodeFinished(outcome);
        });
    };
    OpenImage opened;
    Status status;
    opened.open(path, options, &status);
    if (!opened.isOpen() && keepOnFailure)
        return status;
    if (m_watcher && !m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    m_image = std::move(opened);
    m_map.reset();
    m_imageOpening = opening;
    if (m_image.isOpen()) {
        m_imageLoaded = true;
        const std::string watched = m_image.watchedFile();
        if (!watched.empty())
            watchImageFile(watched);
    }
    emit unsavedEditsChanged(false);
    return status;
}

void TIFFDoc::watchImageFile(const std::string& path)
{
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &TIFFDoc::watchedFileChanged);
    }
    m_watcher->addPath(ToQString(path));
}

void TIFFDoc::checkImageFile()
{
    if (m_image.noticeFileChange())
        tellImageFileChanged();
}

void TIFFDoc::tellImageFileChanged()
{
    emit imageFileFrozen();
    m_interaction.message(tr("%1 was changed or removed by another program after it was opened. What is on "
                             "screen stays as it is; open the file again to see it as it is now.")
                              .arg(ShownPath(m_image.loadedPath())),
                          ApplicationTitle(), QMessageBox::Warning);
}

bool TIFFDoc::refuseOutputFromChangedFile()
{
    checkImageFile();
    if (!m_image.fileChanged())
        return false;
    m_interaction.message(tr("%1 has changed since it was opened, so the image cannot be written from it. Open "
                             "the file again first.")
                              .arg(ShownPath(m_image.loadedPath())),
                          ApplicationTitle(), QMessageBox::Warning);
    return true;
}

void TIFFDoc::decodeProgressed(uint32_t rowsDone, uint32_t rows)
{
    if (!m_image.readByRegion())
        return;
    const int percent = rows ? static_cast<int>(uint64_t{rowsDone} * 100 / rows) : 100;
    emit promptChanged(tr("Reading %1: %2%").arg(ShownPath(m_image.loadedPath())).arg(percent));
    emit pixelsArrived();
}

void TIFFDoc::decodeFinished(const Status& outcome)
{
    if (!m_image.readByRegion())
        return;
    emit promptChanged(WindowText(WindowTexts::kReady));
    emit pixelsArrived();
    tellUnreadablePart(m_image.noticeDecodeEnd(outcome),
                       tr("%1 could not be read completely: %2.\nWhat could not be read is shown black.")
                           .arg(ShownPath(m_image.loadedPath()), ToQString(outcome.message())));
}

void TIFFDoc::reportUnreadablePart(const QString& text) { tellUnreadablePart(m_image.noticeUnreadablePart(), text); }

void TIFFDoc::tellUnreadablePart(OpenImage::UnreadablePart part, const QString& text)
{
    switch (part) {
    case OpenImage::UnreadablePart::Nothing:
        break;
    case OpenImage::UnreadablePart::FileChanged:
        tellImageFileChanged();
        break;
    case OpenImage::UnreadablePart::Unreadable:
        m_interaction.message(text, ApplicationTitle(), QMessageBox::Warning);
        break;
    }
}

ImagePixels TIFFDoc::currentPixels() const { return m_image.pixels(m_geoReferenced || m_image.placedByOwnTags()); }

void TIFFDoc::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged(m_title);
}

void TIFFDoc::updateAllViews()
{
    emit documentUpdated();
    emit commandStateChanged();
}

bool TIFFDoc::isCommandEnabled(int commandId) const
{
    // The image commands need an image that is open: after an Open Image File that
    // loaded nothing the loaded flag stays set, but there is nothing to act on.
    const bool hasImage = m_imageLoaded && m_image.isOpen();
    // The map is read-only: it is looked at, measured and printed, never edited.
    const bool editable = hasImage && !m_map;
    switch (commandId) {
    case CommandId::kSaveImageFile:
        return m_saveImage && hasImage;
    case CommandId::kImageBrightness:
    case CommandId::kConvertToGreyscale:
        return editable;
    case CommandId::kChangeResolution:
        return hasImage && IsOneOf(m_imageType, {ImageType::Jpeg, ImageType::Bmp, ImageType::Tiff, ImageType::MrSid}) &&
               HasPixelSize(m_image.geo());
    case CommandId::kAddImageToSet:
        return hasImage &&
               IsOneOf(m_imageType,
                       {ImageType::Jpeg, ImageType::Bmp, ImageType::Tiff, ImageType::MrSid, ImageType::Jpeg2000}) &&
               HasPixelSize(m_image.geo());
    case CommandId::kCropSelection:
        return hasImage && IsOneOf(m_imageType, {ImageType::Jpeg, ImageType::Bmp, ImageType::Tiff, ImageType::MrSid});
    case CommandId::kGeoReferenceByPoints:
    case CommandId::kGeoReferenceByControlPoints:
        return editable;
    case CommandId::kMeasure:
    case CommandId::kGoToCoordinate:
        return hasImage && (m_geoReferenced || m_image.placedByOwnTags());
    case CommandId::kWorldFileEditor:
        return hasImage && IsOneOf(m_imageType, {ImageType::Jpeg, ImageType::Bmp, ImageType::Tiff, ImageType::MrSid,
                                                 ImageType::Jpeg2000});
    case CommandId::kImageProperties:
        return hasImage && IsOneOf(m_imageType, {ImageType::Jpeg, ImageType::Bmp, ImageType::Tiff, ImageType::MrSid});
    case CommandId::kUndo:
        return hasImage && m_image.canUndo();
    case CommandId::kRedo:
        return hasImage && m_image.canRedo();
    case CommandId::kAddMultipleImages:
    case CommandId::kViewImageSet:
    case CommandId::kViewImageSetAsMap:
    case CommandId::kImportImageDatabase:
        return m_openSet.isOpen();
    default:
        return true;
    }
}

void TIFFDoc::forgetImage()
{
    if (m_watcher && !m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    m_image.close();
    m_map.reset();
    m_imagePath.clear();
    m_imageType = ImageType::None;
    m_imageFolder.clear();
    m_titlePath.clear();
    m_worldFilePath.clear();
    m_geoReferenced = false;
    emit unsavedEditsChanged(false);
}

void TIFFDoc::onOpenImageFile()
{
    const QString chosen =
        m_interaction.openFileName(WindowText(WindowTexts::kOpenTitle), OpenImageFileFilters().join(";;"));
    if (chosen.isEmpty())
        return;
    openImageFile(chosen.toStdString());
}

void TIFFDoc::openImageFile(const std::string& path)
{
    if (!confirmDroppingEdits())
        return;
    // Messages are kept until the wait cursor has gone, so no box shows a busy cursor.
    struct Pending {
        QString text;
        QMessageBox::Icon icon;
    };
    std::vector<Pending> pending;
    {
        WaitCursor waitCursor;
        // Nothing of the previous image survives the open, whether or not the new file
        // loads: no world-file path, title path or geo-reference that a later command
        // could take for the new file's.
        forgetImage();
        m_imagePath = path;
        m_imageFolder = DirectoryOf(path);

        // The wait with its Cancel button appears only if an external decoder runs:
        // the loader asks the check only while it waits for one.
        std::unique_ptr<CancellableWait> wait;
        const CancelCheck cancel = [this, &wait] {
            if (!wait)
                wait = m_interaction.beginCancellableWait(
                    tr("Converting the image file. Press Cancel to stop the converter."));
            return wait->cancelled();
        };
        const Status status = openImage(path, cancel, true, false);
        wait.reset();
        // The type the open classified the name as, whether or not it opened.
        m_imageType = m_image.type();

        // One message per open, naming the file: the reasons the libraries gave are
        // gathered in the open's status.
        if (!m_image.isOpen()) {
            // Nothing was opened. A stopped converter needs no message; a damaged or
            // unreadable file gets its reason.
            if (status.isNotSupported() && status.message() == kUnsupportedTypeMessage)
                pending.push_back({WindowText(kUnsupportedTypeMessage), QMessageBox::Critical});
            else if (!status.isCancelled() && !status.ok())
                pending.push_back({WindowText(WindowTexts::kImageNotLoaded).arg(ReasonAboutFile(path, status)),
                                   QMessageBox::Warning});
        } else {
            if (!status.ok())
                pending.push_back({tr("%1 could not be read completely: %2.\nWhat could not be read is shown black.")
                                       .arg(ShownPath(path), ToQString(status.message())),
                                   QMessageBox::Warning});
            m_worldFilePath = m_image.worldFilePath();
            if (m_image.worldFileFound()) {
                m_geoReferenced = true;
            } else if (m_imageType == ImageType::Jpeg2000) {
                pending.push_back(
                    {MissingWorldFileText(WindowText(WindowTexts::kJpeg2000NoGeoReference), m_worldFilePath),
                     QMessageBox::Information});
            } else if (m_imageType != ImageType::Tiff || !m_image.placedByOwnTags()) {
                pending.push_back({MissingWorldFileText(WindowText(kNoGeoReferenceMessage), m_worldFilePath),
                                   QMessageBox::Information});
            }
        }
    }
    for (const Pending& message : pending)
        m_interaction.message(message.text, ApplicationTitle(), message.icon);
    if (m_image.isOpen()) {
        m_titlePath = m_imagePath;
        setTitle(ApplyTitleRule(m_title, ShownPath(m_imagePath)));
    } else {
        // The title names no image that is not held.
        setTitle(m_openSet.isOpen() ? ShownPath(m_openSet.path()) : WindowText(WindowTexts::kUntitled));
    }
    m_saveImage = true;
    updateAllViews();
}

void TIFFDoc::onSaveImageFile()
{
    if (!refuseOnMap())
        saveImageFile();
}

bool TIFFDoc::saveImageFile()
{
    const ImagePixels pixels = currentPixels();
    if (pixels.empty() || refuseOutputFromChangedFile())
        return false;
    const QStringList filters = SaveImageFileFilters(m_imageType);
    QString selectedFilter = filters.isEmpty() ? QString() : filters.front();
    // The compression, tiles and quality the user last chose under Options.
    WriteOptions writeOptions = LoadSaveOptions();
    const QString chosen = m_interaction.saveImageFileName(WindowText(WindowTexts::kSaveAsTitle),
                                                           ShownPath(ProposedSaveName(m_imagePath)), filters.join(";;"),
                                                           selectedFilter, writeOptions);
    if (chosen.isEmpty())
        return false;

    std::string path = QDir::fromNativeSeparators(chosen).toStdString();
    if (ClassifyImageFile(path) == ImageType::None) {
        // A name without extension takes the one of the filter the user had selected,
        // or the default extension when no filter was offered.
        QString extension = FirstExtensionOfFilter(selectedFilter);
        if (extension.isEmpty())
            extension = DefaultSaveExtension(m_imageType);
        path += extension.toStdString();
    }

    const ImageType type = ClassifyImageFile(path);
    switch (type) {
    case ImageType::Jpeg:
    case ImageType::Bmp:
    case ImageType::Tiff:
        break;
    case ImageType::Gif:
        m_interaction.message(WindowText(kGifNotWrittenMessage), ApplicationTitle(), QMessageBox::Critical);
        return false;
    case ImageType::Other:
        m_interaction.message(WindowText(kTypeNotWrittenMessage), ApplicationTitle(), QMessageBox::Critical);
        return false;
    case ImageType::None:
        m_interaction.message(WindowText(kUnknownTypeMessage), ApplicationTitle(), QMessageBox::Critical);
        return false;
    case ImageType::MrSid:
    case ImageType::Jpeg2000:
        return false;
    }

    // An image read by region cannot replace the file it is read from: its pixels would
    // be read from the file while it is being written.
    if (m_image.readByRegion()) {
        const FileStamp target = StampOfFile(path);
        const FileStamp& source = m_image.fileStamp();
        if (target.exists && target.device == source.device && target.inode == source.inode) {
            m_interaction.message(tr("%1 is the file the image is read from, so it cannot be replaced by it. Save "
                                     "the image under another name.")
                                      .arg(ShownPath(path)),
                                  ApplicationTitle(), QMessageBox::Warning);
            return false;
        }
    }
    // Nothing is replaced without the user's word, least of all the file the image came from.
    if (!ConfirmReplacingFile(m_interaction, path, m_imagePath))
        return false;

    // The image with its world file when it is placed on the ground, so the copy stays
    // where the original is.
    ImageOutput output;
    output.path = path;
    output.writeWorldFile = pixels.geoReferenced;
    output.writeOptions = writeOptions;
    // Written on a worker behind a small progress window; Cancel there leaves nothing
    // written and nothing to say.
    SaveProgressDialog saving(m_interaction, pixels, output);
    if (m_interaction.runDialog(saving) != QDialog::Accepted)
        return false;
    const ConvertImageResult& result = saving.outcome();
    if (!result.imagePath.empty()) {
        m_imagePath = path;
        m_imageType = type;
        m_imageFolder = DirectoryOf(path);
        m_titlePath = path;
        if (!result.worldFilePath.empty())
            m_worldFilePath = result.worldFilePath;
        setTitle(ShownPath(path));
    }
    if (!result.status.ok()) {
        m_interaction.message(tr("The image could not be saved: %1").arg(ToQString(result.status.message())),
                              ApplicationTitle(), QMessageBox::Warning);
        return false;
    }
    m_image.markSaved();
    emit unsavedEditsChanged(false);
    return true;
}

void TIFFDoc::onOpenImageDatabase()
{
    // A name that does not exist yet makes a new, empty database.
    const QString chosen = m_interaction.openOrNewFileName(
        WindowText(WindowTexts::kOpenTitle), ConvertFilterString(QString::fromLatin1(kImageSetFilter)).join(";;"));
    if (chosen.isEmpty())
        return;
    openImageDatabase(QDir::fromNativeSeparators(chosen).toStdString());
}

bool TIFFDoc::openImageDatabase(const std::string& path)
{
    // The previous set stays open unless the chosen file is read (or made) as a set.
    const std::string setPath = ChosenImageSetPath(path);
    Status opened;
    if (!m_openSet.open(setPath, MissingSetFile::CreateNow, false, nullptr, {}, &opened)) {
        ReportRefusedSetFile(m_interaction, opened);
        return false;
    }
    m_lastDatabasePath = setPath;
    // The map shown was of the set open before.
    if (m_map) {
        forgetImage();
        setTitle(WindowText(WindowTexts::kUntitled));
        updateAllViews();
    }
    setTitle(DatabaseTitle(m_title, ShownPath(m_lastDatabasePath)));
    m_outputFolder = DirectoryOf(m_openSet.path());
    emit commandStateChanged();
    // A set with images to draw can be looked at as a whole at once.
    if (!m_openSet.lists().images.empty()) {
        std::unique_ptr<SetMosaic> map;
        {
            WaitCursor waitCursor;
            map = SetMosaic::Open(m_openSet.path());
        }
        if (map && m_interaction.message(tr("Show the image set %1 as a map?").arg(ShownPath(m_openSet.path())),
                                         ApplicationTitle(), QMessageBox::Question,
                                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
            showMap(std::move(map));
    }
    return true;
}

void TIFFDoc::onImportImageDatabase()
{
    // Importing needs an open database to append to and rewrite.
    if (!m_openSet.isOpen())
        return;
    const QString chosen = m_interaction.openFileName(
        WindowText(WindowTexts::kOpenTitle), ConvertFilterString(QString::fromLatin1(kImageSetFilter)).join(";;"));
    if (chosen.isEmpty())
        return;
    // The set's import, as the command line's: a file that is not an image database
    // adds nothing, and the open set is not rewritten.
    SetFileLockNotices notices(m_interaction, m_openSet.path());
    ImportImageSetResult result;
    {
        WaitCursor waitCursor;
        result = m_openSet.importSet(QDir::fromNativeSeparators(chosen).toStdString(), &notices);
    }
    followSetChange();
    m_lastDatabasePath = result.importedPath;
    if (!result.otherRead)
        ReportRefusedSetFile(m_interaction, result.status);
    else if (!result.status.ok())
        m_interaction.message(tr("The image database could not be written: %1").arg(ToQString(result.status.message())),
                              ApplicationTitle(), QMessageBox::Warning);
}

void TIFFDoc::onImageBrightness()
{
    if (!m_imageLoaded || !m_image.isOpen() || refuseOnMap())
        return;
    BrightnessDialog dialog;
    if (m_interaction.runDialog(dialog) != QDialog::Accepted)
        return;
    const int offset = dialog.brightness();
    changeEdits([offset](OpenImage& image) { image.edit(PixelEdit{PixelEdit::Kind::Brightness, offset}); });
}

void TIFFDoc::onConvertToGreyscale()
{
    if (refuseOnMap())
        return;
    emit promptChanged(tr("Coverting Image to GreyScale.. Please Wait"));
    changeEdits([](OpenImage& image) { image.edit(PixelEdit{PixelEdit::Kind::Greyscale, 0}); });
    emit promptChanged(WindowText(WindowTexts::kReady));
}

void TIFFDoc::onUndo()
{
    changeEdits([](OpenImage& image) { image.undo(); });
}

void TIFFDoc::onRedo()
{
    changeEdits([](OpenImage& image) { image.redo(); });
}

void TIFFDoc::changeEdits(const std::function<void(OpenImage&)>& change)
{
    // The edits are applied as the image is drawn and written: its pixels stay as read.
    if (!m_image.isOpen())
        return;
    change(m_image);
    m_closeConfirmed = false;  // an edit made after Exit asked is asked about again
    emit unsavedEditsChanged(m_image.hasUnsavedEdits());
    updateAllViews();
}

bool TIFFDoc::confirmDroppingEdits()
{
    if (!m_image.hasUnsavedEdits())
        return true;
    const QMessageBox::StandardButton answer = m_interaction.message(
        tr("The changes made to %1 have not been saved. Save the image before it is closed?")
            .arg(ShownPath(m_imagePath)),
        ApplicationTitle(), QMessageBox::Warning, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel)
        return false;
    // Only a save that wrote the image lets it go.
    return answer != QMessageBox::Save || saveImageFile();
}

bool TIFFDoc::queryClose()
{
    if (m_closeConfirmed)
        return true;
    return confirmDroppingEdits();
}

void TIFFDoc::onExit()
{
    if (!confirmDroppingEdits())
        return;
    m_closeConfirmed = true;
    if (m_openSet.isOpen())
        m_openSet.setLists(ImageSetLists());
    emit closeRequested();
}

void TIFFDoc::onFileOpen()
{
    const QString chosen = m_interaction.openFileName(WindowText(WindowTexts::kOpenTitle),
                                                      ConvertFilterString(FileOpenFilter()).join(";;"));
    if (chosen.isEmpty())
        return;
    const std::string path = chosen.toStdString();
    if (EndsWithNoCase(path, ".idb"))
        openImageDatabase(path);
    else
        openImageFile(path);
}

void TIFFDoc::onSaveDocument()
{
    // The archive is a file of its own type: the chooser offers only that type, and the
    // proposal is the open database's name with the archive's extension, else "Untitled"
    // beside the image, never an image's own name.
    const QString extension = QString::fromLatin1(kArchiveExtension);
    QString proposal = WindowText(WindowTexts::kUntitled) + extension;
    if (m_openSet.isOpen()) {
        const QFileInfo info(ToQString(m_openSet.path()));
        proposal = QDir(info.path()).filePath(info.completeBaseName() + extension);
    } else if (!m_imageFolder.empty()) {
        proposal = QDir(ToQString(m_imageFolder)).filePath(proposal);
    }
    QString selectedFilter = DocumentFilter();
    const QString chosen = m_interaction.saveFileName(
        WindowText(WindowTexts::kSaveAsTitle), QDir::toNativeSeparators(proposal), DocumentFilter(), selectedFilter);
    if (chosen.isEmpty())
        return;
    // A name typed with another extension (an image's, a set file's) keeps it and gets
    // the archive's after it, so no file of another type is ever replaced by an archive.
    std::string path = QDir::fromNativeSeparators(chosen).toStdString();
    if (!EndsWithNoCase(path, kArchiveExtension))
        path += kArchiveExtension;
    if (!ConfirmReplacingFile(m_interaction, path, {}))
        return;
    saveDocumentArchive(path);
}

bool TIFFDoc::saveDocumentArchive(const std::string& path)
{
    Status status;
    if (WriteImageSetArchive(path, m_openSet.lists(), &status))
        return true;
    m_interaction.message(tr("The document could not be saved: %1").arg(ToQString(status.message())),
                          ApplicationTitle(), QMessageBox::Warning);
    return false;
}

bool TIFFDoc::loadDocumentArchive(const std::string& path)
{
    Status status;
    ImageSetLists lists = m_openSet.lists();
    if (ReadImageSetArchive(path, lists, &status)) {
        m_openSet.setLists(std::move(lists));
        emit commandStateChanged();
        return true;
    }
    m_interaction.message(
        tr("The document %1 could not be opened: %2").arg(ShownPath(path), ToQString(status.message())),
        ApplicationTitle(), QMessageBox::Warning);
    return false;
}

bool TIFFDoc::openCommandLineFile(const std::string& path)
{
    switch (ClassifyImageFile(path)) {
    case ImageType::Jpeg:
    case ImageType::Bmp:
    case ImageType::Tiff:
    case ImageType::MrSid:
    case ImageType::Jpeg2000:
        openImageFile(path);
        return true;
    default:
        break;
    }
    if (EndsWithNoCase(path, ".idb"))
        return openImageDatabase(path);
    return loadDocumentArchive(path);
}

bool TIFFDoc::openWrittenImage(const std::string& path, ImageType type, const char* missingWorldFileMessage)
{
    if (!confirmDroppingEdits())
        return false;
    Status status;
    {
        WaitCursor waitCursor;
        status = openImage(path, {}, true, true);
    }
    // A file that opened nothing left the image before it current.
    if (m_imageOpening != m_openings) {
        m_interaction.message(WindowText(WindowTexts::kImageNotLoaded).arg(ToQString(status.message())),
                              ApplicationTitle(), QMessageBox::Warning);
        return false;
    }
    m_imageType = type;
    m_imagePath = path;
    m_imageFolder = DirectoryOf(path);
    m_worldFilePath = m_image.worldFilePath();
    // A world file fills the geo-reference but does not make the image a GeoTIFF: that
    // flag belongs to the file's own tags. The ".prj" beside it names its system.
    if (m_image.worldFileFound()) {
        m_geoReferenced = true;
    } else if (missingWorldFileMessage && !(type == ImageType::Tiff && m_image.placedByOwnTags())) {
        m_interaction.message(WindowText(missingWorldFileMessage), ApplicationTitle(), QMessageBox::Information);
    }
    refreshTitle();
    return true;
}

void TIFFDoc::refreshTitle()
{
    if (!m_image.isOpen())
        return;
    m_titlePath = m_imagePath;
    setTitle(ApplyTitleRule(m_title, ShownPath(m_imagePath)));
    updateAllViews();
}
