// The image-set commands of TIFFDoc that run a dialog: Add Image to Set, the batch
// processor and the Image Set View. The dialogs work on copies of the set's lists;
// the document takes their result at their end (copy-back or commit), rewrites the
// set file, and only then deletes the tile files of removed images, so no file the
// set file still lists is ever deleted.
#include <QDialog>

#include "app/command_ids.h"
#include "app/tiff_doc.h"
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

bool TIFFDoc::writeOpenSet()
{
    // The window holds the set in memory between commands; a command-line run may have
    // appended images to the file meanwhile. Those stay, after the window's own.
    ImageSetLists onDisk;
    if (ReadWholeImageSetFile(m_openDatabasePath, onDisk).ok())
        TakeOverAppendedRecords(m_setOnDisk, onDisk, m_set);
    Status status;
    if (WriteImageSetFile(m_openDatabasePath, m_set, &status)) {
        m_setOnDisk = DeepCopyOfLists(m_set);
        return true;
    }
    m_interaction.message(tr("The image database could not be written: %1").arg(Message(status)),
                          WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
    return false;
}

void TIFFDoc::onAddImageToSet()
{
    if (!m_imageSetOpen || m_openDatabasePath.empty()) {
        m_interaction.message(tr("No image database is open. Open or create an image database first "
                                 "(File, Open Image Database), then add the image to it."),
                              WindowText(WindowTexts::kApplicationTitle), QMessageBox::Information);
        return;
    }
    CRasterImage* image = currentImage();
    if (!image || !isCommandEnabled(CommandId::kAddImageToSet))
        return;
    const Status crs = CheckImageSetCrs(m_openDatabasePath, image->geo.crs);
    if (!crs.ok()) {
        m_interaction.message(tr("The image cannot be added: %1").arg(Message(crs)),
                              WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
        return;
    }
    AddImageToSetDialog dialog(*image, m_titlePath, m_outputFolder, m_set);
    if (m_interaction.runDialog(dialog) != QDialog::Accepted)
        return;
    CopyBack(dialog.lists(), m_set);
    SetFileLock lock;
    lockOpenSet(lock);
    if (writeOpenSet())
        RecordImageSetCrs(m_openDatabasePath, image->geo.crs);
    emit commandStateChanged();
}

bool TIFFDoc::reloadOpenSet()
{
    ImageSetLists reloaded;
    const Status status = ReadWholeImageSetFile(m_openDatabasePath, reloaded);
    if (!status.ok()) {
        m_interaction.message(tr("The image database could not be read again: %1").arg(Message(status)),
                              WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
        return false;
    }
    m_set = std::move(reloaded);
    m_setOnDisk = DeepCopyOfLists(m_set);
    return true;
}

void TIFFDoc::onAddMultipleImagesToSet()
{
    if (!m_imageSetOpen)
        return;
    ProcessMultipleImagesDialog dialog(
        [this](const QString& title, const QString& filter) {
            return m_interaction.openFileNames(title, ConvertFilterString(filter).join(";;"));
        },
        m_openDatabasePath, m_set);
    // Each image of the run rewrote the set file under its lock, together with
    // whatever other programs added meanwhile: the file holds exactly the images
    // completed, so the window takes it up whether the run ended or was cancelled.
    if (m_interaction.runDialog(dialog) == QDialog::Accepted || dialog.hasStarted())
        reloadOpenSet();
    emit commandStateChanged();
}

void TIFFDoc::onViewImageSet()
{
    if (!m_imageSetOpen)
        return;
    ImageSetViewDialog dialog(m_set);
    if (m_interaction.runDialog(dialog) != QDialog::Accepted)
        return;
    const ImageSetViewDialog::Choice& choice = dialog.choice();
    if (choice.chosen())
        openImageFromSet(JoinPath(choice.folder, choice.name), choice.x, choice.y, choice.pixelSize);

    m_set = dialog.lists();
    // Tiles go only once the set file no longer lists them, under the same lock, so no
    // other program adds a record using them in between.
    SetFileLock lock;
    lockOpenSet(lock);
    if (writeOpenSet() && !dialog.removedSubImages().empty()) {
        Status status;
        const TileDeletionResult deletion =
            DeleteTileFiles(dialog.removedSubImages(), m_set, DirectoryOf(AbsolutePath(m_openDatabasePath)), &status);
        if (!status.ok()) {
            QString reason = Message(status);
            for (const std::string& notDeleted : deletion.notDeleted)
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
    ImageType type = ImageType::None;
    if (EndsWith(path, ".jpg"))
        type = ImageType::Jpeg;
    else if (EndsWith(path, ".tif"))
        type = ImageType::Tiff;
    else if (EndsWith(path, ".bmp"))
        type = ImageType::Bmp;
    if (type == ImageType::None)
        return;
    auto image = std::make_unique<CRasterImage>();
    Status status;
    {
        WaitCursor waitCursor;
        ReadImageByType(path, type, *image, &status);
    }
    if (!image->bits) {
        m_interaction.message(WindowText(WindowTexts::kImageNotLoaded).arg(Message(status)),
                              WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
        return;
    }
    image->geo.originX = x;
    image->geo.originY = y;
    image->geo.pixelSizeX = pixelSize;
    image->geo.pixelSizeY = pixelSize;
    m_imagePath = path;
    m_imageType = ClassifyImageFile(path);
    m_imageFolder = DirectoryOf(path);
    appendImage(std::move(image));
    m_geoReferenced = true;
}
