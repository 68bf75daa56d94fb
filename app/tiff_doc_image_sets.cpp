// The image-set commands of TIFFDoc that run a dialog: Add Image to Set, the batch
// processor and the Image Set View. Every change goes through the open set, the same
// core object the command line uses: Add Image and the batch have it add their images
// on their worker; the Image Set View's deletions are removed through it when the
// dialog ends with OK (file rewritten first, then the tiles).
#include <QDialog>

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
    if (!m_image.isOpen() || !isCommandEnabled(CommandId::kAddImageToSet) || refuseOutputFromChangedFile())
        return;
    // The dialog has the open set add the image; the set writes its file itself.
    AddImageToSetDialog dialog(currentPixels(), m_titlePath, m_openSet);
    m_interaction.runDialog(dialog);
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
    refreshTitle();
    updateAllViews();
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
