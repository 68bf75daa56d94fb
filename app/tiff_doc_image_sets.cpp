// The image-set commands of TIFFDoc that run a dialog: Add Image to Set, the batch
// processor and the Image Set View. Every change goes through the open set, the same
// core object the command line uses: Add Image and the batch have it add their images
// on their worker; the Image Set View's deletions are removed through it when the
// dialog ends with OK (file rewritten first, then the tiles). The set's map (the set
// mosaic of the core, shown as the document's image) follows every change of the set,
// the window's own at once and other programs' when its watcher sees the file change.
#include <QDialog>
#include <QFileSystemWatcher>

#include "app/command_ids.h"
#include "app/tiff_doc.h"
#include "app/set_file_notices.h"
#include "app/user_interaction.h"
#include "base/path.h"
#include "base/text.h"
#include "imageset/batch.h"
#include "imageset/image_set_file.h"
#include "imageset/set_crs.h"
#include "imageset/set_file_lock.h"
#include "imageset/set_health.h"
#include "imageset/set_mosaic.h"
#include "imageset/tile_deletion.h"
#include "geo/image_loader.h"
#include "ui/add_image_to_set_dialog.h"
#include "ui/image_set_view_dialog.h"
#include "ui/process_multiple_images_dialog.h"
#include "ui/wait_cursor.h"
#include "ui/window_texts.h"

namespace {

QString Message(const Status& status) { return QString::fromStdString(status.message()); }

}  // namespace

void TIFFDoc::onAddImageToSet()
{
    if (!m_openSet.isOpen()) {
        m_interaction.message(tr("No image database is open. Open or create an image database first "
                                 "(File, Open Image Database), then add the image to it."),
                              WindowText(WindowTexts::kApplicationTitle), QMessageBox::Information);
        return;
    }
    if (refuseOnMap() || !m_image.isOpen() || !isCommandEnabled(CommandId::kAddImageToSet) ||
        refuseOutputFromChangedFile())
        return;
    // The dialog has the open set add the image; the set writes its file itself.
    AddImageToSetDialog dialog(currentPixels(), m_titlePath, m_openSet);
    m_interaction.runDialog(dialog);
    followSetChange();
    emit commandStateChanged();
}

void TIFFDoc::onAddMultipleImagesToSet()
{
    if (!m_openSet.isOpen())
        return;
    // The run adds the images to the open set, which rewrites its file after each one,
    // together with whatever other programs appended meanwhile.
    ProcessMultipleImagesDialog dialog(
        [this](const QString& title, const QString& filter) {
            return m_interaction.openFileNames(title, ConvertFilterString(filter).join(";;"));
        },
        m_openSet);
    m_interaction.runDialog(dialog);
    followSetChange();
    emit commandStateChanged();
}

void TIFFDoc::onViewImageSet()
{
    if (!m_openSet.isOpen())
        return;
    ImageSetViewDialog dialog(m_openSet.lists());
    if (m_interaction.runDialog(dialog) != QDialog::Accepted)
        return;
    const ImageSetViewDialog::Choice& choice = dialog.choice();
    // The record goes with a deletion: its name and folder say which image to find.
    const CSIMLib* mapImage = dialog.mapImageRecord();
    const std::string mapImageName = mapImage ? mapImage->fileName : std::string();
    const std::string mapImageFolder = mapImage ? mapImage->filePath : std::string();
    if (choice.chosen())
        openImageFromSet(JoinPath(choice.folder, choice.name), choice.x, choice.y, choice.pixelSize);

    // The images deleted in the dialog leave the set as `set remove` removes them: the
    // file is rewritten first, then their tiles go, under one lock.
    std::vector<size_t> removed;
    const ImageSetLists& lists = m_openSet.lists();
    for (const CSIMLib* record : dialog.removedImageRecords())
        for (size_t k = 0; k < lists.images.size(); ++k)
            if (lists.images[k].get() == record)
                removed.push_back(k);
    if (!removed.empty()) {
        SetFileLockNotices notices(m_interaction, m_openSet.path());
        const RemoveImageResult result = m_openSet.removeImages(removed, &notices);
        if (!result.setRewritten) {
            m_interaction.message(tr("The image database could not be written: %1").arg(Message(result.status)),
                                  WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
        } else if (!result.status.ok()) {
            QString reason = Message(result.status);
            for (const std::string& notDeleted : result.deletion.notDeleted)
                reason += QStringLiteral("\n") + QString::fromStdString(notDeleted);
            m_interaction.message(tr("Some tile files were not deleted:\n%1").arg(reason),
                                  WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
        }
    }
    followSetChange();
    refreshTitle();
    updateAllViews();
    if (mapImage)
        goToOnMap(mapImageName, mapImageFolder);
}

void TIFFDoc::goToOnMap(const std::string& fileName, const std::string& folder)
{
    if (!m_map && !onViewImageSetAsMap())
        return;
    const ImageSetLists& lists = m_map->lists();
    for (size_t k = 0; k < lists.images.size(); ++k) {
        if (!lists.images[k] || lists.images[k]->fileName != fileName || lists.images[k]->filePath != folder)
            continue;
        if (const std::optional<PixelRect> rect = m_map->imageRect(k))
            emit mapCentreRequested(rect->left + (rect->width - 1) / 2.0, rect->top + (rect->height - 1) / 2.0);
        return;
    }
}

bool TIFFDoc::onViewImageSetAsMap()
{
    if (!m_openSet.isOpen() || !confirmDroppingEdits())
        return false;
    Status status;
    std::unique_ptr<SetMosaic> opened;
    {
        WaitCursor waitCursor;
        opened = SetMosaic::Open(m_openSet.path(), {}, &status);
    }
    if (!opened) {
        m_interaction.message(
            tr("The image set %1 cannot be shown as a map: %2").arg(ShownPath(m_openSet.path()), Message(status)),
            WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
        return false;
    }
    return showMap(std::move(opened));
}

bool TIFFDoc::showMap(std::unique_ptr<SetMosaic> opened)
{
    if (!confirmDroppingEdits())
        return false;
    forgetImage();
    std::shared_ptr<SetMosaic> map(std::move(opened));
    m_image.openSource(map, map->setPath(), map->geoReference());
    m_map = std::move(map);
    m_imageOpening = ++m_openings;
    m_imageLoaded = true;
    m_saveImage = false;
    m_geoReferenced = true;
    m_imagePath = m_openSet.path();
    m_titlePath = m_imagePath;
    m_imageFolder = DirectoryOf(m_imagePath);
    // Another program appending to the set shows on the map.
    watchImageFile(m_imagePath);
    setTitle(ApplyTitleRule(m_title, tr("Map of %1").arg(ShownPath(m_imagePath))));
    emit mapChanged();
    updateAllViews();
    return true;
}

void TIFFDoc::reloadMap()
{
    if (!m_map)
        return;
    // A set file written by replacing it is forgotten by the watcher: it is watched again.
    if (m_watcher && !m_watcher->files().contains(QString::fromStdString(m_map->setPath())))
        watchImageFile(m_map->setPath());
    if (!m_map->changedOnDisk())
        return;
    // No read of the map may be in flight while it is laid out anew: the views drop
    // their block caches (and with them the blocks drawn from the set as it was).
    emit mapReloading();
    Status status;
    bool changed = false;
    if (!m_map->reload(&changed, &status))
        emit promptChanged(
            tr("The image set %1 could not be read again: %2").arg(ShownPath(m_map->setPath()), Message(status)));
    m_image.setGeo(m_map->geoReference());
    emit mapChanged();
    updateAllViews();
}

void TIFFDoc::followSetChange()
{
    if (m_map && m_map->setPath() == m_openSet.path())
        reloadMap();
}

void TIFFDoc::watchedFileChanged(const QString& path)
{
    if (m_map && path.toStdString() == m_map->setPath())
        reloadMap();
    else
        checkImageFile();
}

bool TIFFDoc::refuseOnMap()
{
    if (!m_map)
        return false;
    m_interaction.message(tr("The map of the image set is only looked at: it cannot be changed or saved. Open "
                             "an image of the set to work on it."),
                          WindowText(WindowTexts::kApplicationTitle), QMessageBox::Information);
    return true;
}

QString TIFFDoc::mapImageNameAt(uint32_t column, uint32_t row) const
{
    if (!m_map)
        return {};
    const std::optional<size_t> index = m_map->imageAt(column, row);
    const ImageSetLists& lists = m_map->lists();
    if (!index || *index >= lists.images.size())
        return {};
    return QString::fromStdString(lists.images[*index]->fileName);
}

QString TIFFDoc::mapMissingText() const
{
    const size_t missing = m_map ? m_map->missingFileCount() : 0;
    if (missing == 0)
        return {};
    return tr("%1 files of the set are missing").arg(missing);
}

void TIFFDoc::openImageFromSet(const std::string& path, double x, double y, double pixelSize)
{
    // The set's files are opened by their exact ending; other names open nothing.
    if (!EndsWith(path, ".jpg") && !EndsWith(path, ".tif") && !EndsWith(path, ".bmp"))
        return;
    if (!confirmDroppingEdits())
        return;
    // The set places the image: no world file is read.
    Status status;
    {
        WaitCursor waitCursor;
        status = openImage(path, {}, false, true);
    }
    // A file that opened nothing left the image before it current.
    if (imageOpenings() != m_openings) {
        m_interaction.message(WindowText(WindowTexts::kImageNotLoaded).arg(Message(status)),
                              WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
        return;
    }
    GeoReference geo = m_image.geo();
    geo.originX = x;
    geo.originY = y;
    geo.pixelSizeX = pixelSize;
    geo.pixelSizeY = pixelSize;
    m_image.setGeo(geo);
    m_imagePath = path;
    m_imageType = m_image.type();
    m_imageFolder = DirectoryOf(path);
    m_geoReferenced = true;
}
