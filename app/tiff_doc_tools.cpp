// TIFFDoc's Tools commands: Change Resolution, World File Editor, Image Properties,
// the crop selection handed over by the view, and the reference points of
// Geo-reference by User Points. Each opens its dialog (ui/) through UserInteraction
// and applies what the dialog returns to the document; the pixel, world-file and
// two-point work is the core's. Window thread.
#include "app/tiff_doc.h"

#include <QDir>

#include <array>
#include <utility>

#include "app/command_ids.h"
#include "app/user_interaction.h"
#include "base/path.h"
#include "geo/image_loader.h"
#include "geo/world_file.h"
#include "ui/change_resolution_dialog.h"
#include "ui/clip_selection_dialog.h"
#include "ui/image_properties_dialog.h"
#include "ui/point_coordinates_dialog.h"
#include "ui/view_math.h"
#include "ui/window_texts.h"
#include "ui/world_file_editor.h"

namespace {

/// Save New Image As / Save Cropped Image As: the Save Image File chooser with the
/// filters of `filterType`. A name without extension takes `bareNameExtension` when
/// given, else the extension of the filter chosen, else the Save Image File default.
OutputChooser SaveImageChooser(UserInteraction& interaction, ImageType filterType,
                               const QString& bareNameExtension = QString())
{
    return [&interaction, filterType, bareNameExtension](const std::string& proposed) {
        const QStringList filters = SaveImageFileFilters(filterType);
        QString selectedFilter = filters.isEmpty() ? QString() : filters.front();
        const QString chosen = interaction.saveFileName(WindowText(WindowTexts::kSaveAsTitle), ShownPath(proposed),
                                                        filters.join(QStringLiteral(";;")), selectedFilter);
        if (chosen.isEmpty())
            return std::string();
        std::string path = QDir::fromNativeSeparators(chosen).toStdString();
        if (ClassifyImageFile(path) == ImageType::None) {
            QString extension = bareNameExtension;
            if (extension.isEmpty())
                extension = FirstExtensionOfFilter(selectedFilter);
            if (extension.isEmpty())
                extension = DefaultSaveExtension(filterType);
            path += extension.toStdString();
        }
        return path;
    };
}

}  // namespace

void TIFFDoc::onChangeResolution()
{
    if (refuseOnMap())
        return;
    ImagePixels pixels = currentPixels();
    if (pixels.empty() || !isCommandEnabled(CommandId::kChangeResolution) || refuseOutputFromChangedFile())
        return;
    ChangeResolutionDialog dialog(m_interaction, SaveImageChooser(m_interaction, m_imageType), std::move(pixels),
                                  m_imagePath);
    if (m_interaction.runDialog(dialog) != QDialog::Accepted || !dialog.openAfter())
        return;
    openWrittenImage(dialog.outputPath(), dialog.outputType(), WindowTexts::kJpeg2000NoGeoReference);
}

void TIFFDoc::cropSelectionMade(const CropSelection& selection)
{
    if (refuseOnMap())
        return;
    ImagePixels pixels = currentPixels();
    if (pixels.empty() || selection.width <= 0 || selection.height <= 0 || refuseOutputFromChangedFile())
        return;
    // A name typed without extension is written as JPEG, whatever filter was shown.
    ClipSelectionDialog dialog(
        m_interaction, SaveImageChooser(m_interaction, ClassifyImageFile(selection.outputPath), QStringLiteral(".jpg")),
        selection, std::move(pixels));
    if (m_interaction.runDialog(dialog) != QDialog::Accepted || !dialog.openAfter())
        return;
    openWrittenImage(dialog.outputPath(), dialog.outputType(), kNoGeoReferenceMessage);
}

void TIFFDoc::onImageProperties()
{
    if (refuseOnMap())
        return;
    if (!m_image.isOpen() || !isCommandEnabled(CommandId::kImageProperties))
        return;
    const GeoReference& geo = m_image.geo();
    ImagePropertiesDialog dialog(m_image.width(), m_image.height(), geo.pixelSizeX, geo.originX, geo.originY);
    m_interaction.runDialog(dialog);
}

bool TIFFDoc::lookUpCurrentWorldFile()
{
    if (m_imagePath.empty() || !m_image.isOpen())
        return false;
    // A MrSID image is geo-referenced beside the JPEG its decoder wrote; every other
    // image, JPEG 2000 included, beside its own file.
    GeoReference geo = m_image.geo();
    if (!LookUpWorldFile(DecodedFilePath(m_imagePath, m_imageType), m_imageType, geo, &m_worldFilePath))
        return false;
    m_image.setGeo(geo);
    m_geoReferenced = true;
    return true;
}

void TIFFDoc::applyGeoReference(const std::array<double, 6>& worldFileValues, const std::string& crs)
{
    if (m_image.isOpen()) {
        GeoReference geo = m_image.geo();
        ApplyWorldFileValues(worldFileValues, geo);
        geo.crs = crs;
        m_image.setGeo(geo);
    }
    m_geoReferenced = true;
    emit commandStateChanged();
    updateAllViews();
}

void TIFFDoc::applyWrittenGeoReference(const GeoReferenceResult& written)
{
    if (!m_image.isOpen() || written.worldFilePath.empty())
        return;
    m_worldFilePath = written.worldFilePath;
    applyGeoReference(WorldFileValues(written.geo), written.geo.crs);
}

void TIFFDoc::onWorldFileEditor()
{
    if (refuseOnMap())
        return;
    // Without an image there is no world file to aim at: the save would land beside
    // whatever file was open before.
    if (!m_image.isOpen() || !isCommandEnabled(CommandId::kWorldFileEditor))
        return;
    const GeoReference geo = m_image.geo();
    const std::array<double, 6> values = WorldFileValues(geo);
    // The lookup names the save target; the editor keeps the values taken above.
    lookUpCurrentWorldFile();
    WorldFileEditor editor(m_interaction, values, m_worldFilePath);
    editor.setCoordinateSystem(geo.crs);
    if (m_interaction.runDialog(editor) != QDialog::Accepted)
        return;
    applyGeoReference(editor.values(), editor.coordinateSystem());
}

TIFFDoc::ReferencePointOutcome TIFFDoc::referencePointClicked(QPoint viewPixel, double zoom, int clickNumber)
{
    if (clickNumber != 1 && clickNumber != 2)
        return ReferencePointOutcome::Taken;
    if (clickNumber == 1)
        m_referencePoints[0] = m_referencePoints[1] = ReferencePoint{};
    ReferencePoint& point = m_referencePoints[clickNumber - 1];
    const ImagePixel pixel = ViewToImagePixel(viewPixel.x(), viewPixel.y(), zoom);
    point.column = pixel.x;
    point.row = pixel.y;
    PointCoordinatesDialog dialog(clickNumber, pixel.x, pixel.y, point.groundX, point.groundY);
    // Escape or Cancel on either point ends the tool: a point without coordinates
    // gives no geo-reference.
    if (m_interaction.runDialog(dialog) != QDialog::Accepted)
        return ReferencePointOutcome::Cancelled;
    point.groundX = dialog.groundX();
    point.groundY = dialog.groundY();
    if (clickNumber == 2 && !confirmReferencePoints())
        return ReferencePointOutcome::PickAgain;
    emit promptChanged(clickNumber == 1 ? tr("Select second reference point.")
                                        : WindowText(WindowTexts::kReadyWithStop));
    return ReferencePointOutcome::Taken;
}

bool TIFFDoc::confirmReferencePoints()
{
    const QString title = WindowText(WindowTexts::kApplicationTitle);
    const TwoPointGeoReference solved = SolveTwoPointGeoReference(m_referencePoints[0], m_referencePoints[1]);
    if (!solved.status.ok()) {
        // Points in one pixel column or row give a zero divisor; the user picks again.
        const bool sameLine = m_referencePoints[0].column == m_referencePoints[1].column ||
                              m_referencePoints[0].row == m_referencePoints[1].row;
        m_interaction.message(sameLine ? tr("The two reference points must differ in both column and row. "
                                            "Select the points again.")
                                       : tr("The reference points give no geo-reference: %1")
                                             .arg(QString::fromStdString(solved.status.message())),
                              title, QMessageBox::Warning);
        return false;
    }
    emit promptChanged(tr("Display of World File Editor."));
    lookUpCurrentWorldFile();
    if (m_worldFilePath.empty()) {
        m_interaction.message(WindowText(WindowTexts::kUnableToCreateWorldFile), title, QMessageBox::Warning);
        return true;
    }
    const GeoReference& geo = solved.geo;
    WorldFileEditor editor(m_interaction, WorldFileValues(geo), m_worldFilePath);
    if (m_image.isOpen())
        editor.setCoordinateSystem(m_image.geo().crs);
    if (m_interaction.runDialog(editor) == QDialog::Accepted)
        applyGeoReference(editor.values(), editor.coordinateSystem());
    return true;
}
