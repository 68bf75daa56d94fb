/*
 * Two dialogs edit the six values of a world file. The editor holds them in m_values and its edits
 * are a view of that array: showValues writes the texts from it, while fieldTyped, importWorldFile
 * and changeScaleFactor change it. The scale factor dialog hands back a number, which
 * ScaleGeoReference applies to the values and to m_crs together. On OK the user is asked first,
 * then the world file and its ".prj" are written, and the editor ends as accepted once both writes
 * succeed. Messages, the file chooser and the scale dialog go through DialogPrompts.
 */
#include "ui/world_file_editor.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "ui/dialog_prompts.h"
#include "base/c_format.h"
#include "geo/crs.h"
#include "geo/ground_text.h"
#include "geo/image_operations.h"
#include "geo/world_file.h"
#include "ui/window_texts.h"

namespace {

// `format` must take exactly one double, since `value` is the sole argument passed with it.
QString Shown(double value, const char* format) { return QString::fromStdString(CFormat(format, value)); }

}  // namespace

SetScaleFactorDialog::SetScaleFactorDialog(double factor, QWidget* parent) : QDialog(parent), m_factor(factor)
{
    setWindowTitle(tr("Set World File Scale Factor"));
    auto* label = new QLabel(tr("Scale Factor:"), this);
    // Four decimals at least, every digit of a factor chosen before (3.2808333333), so
    // that OK reads back the factor shown.
    m_edit = new QLineEdit(QString::fromStdString(FormatGroundValue(factor, {.minDecimals = 4})), this);
    label->setBuddy(m_edit);
    m_meterToFeet = new QPushButton(tr("&Meter to US Feet"), this);
    m_feetToMeter = new QPushButton(tr("US &Feet to Meter"), this);
    // Qt makes buttons in a dialog auto-default, so Enter could press a preset instead of OK;
    // switching it off leaves Enter to the button box.
    m_meterToFeet->setAutoDefault(false);
    m_feetToMeter->setAutoDefault(false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(WindowText(WindowTexts::kOk));
    buttons->button(QDialogButtonBox::Cancel)->setText(WindowText(WindowTexts::kCancel));
    connect(buttons, &QDialogButtonBox::accepted, this, &SetScaleFactorDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* factorRow = new QHBoxLayout;
    factorRow->addWidget(label);
    factorRow->addWidget(m_edit);
    auto* presets = new QHBoxLayout;
    presets->addWidget(m_meterToFeet);
    presets->addWidget(m_feetToMeter);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(factorRow);
    layout->addLayout(presets);
    layout->addWidget(buttons);

    // A preset fills in the edit and nothing more; the factor is taken when OK is pressed.
    connect(m_meterToFeet, &QPushButton::clicked, this, [this] { preset(kMeterToUsFeet); });
    connect(m_feetToMeter, &QPushButton::clicked, this, [this] { preset(kUsFeetToMeter); });
}

// Ten decimals keep every digit of the two constants, so 0.3048006096 appears as "0.3048006096"
// and not rounded to 0.3048.
void SetScaleFactorDialog::preset(double factor) { m_edit->setText(Shown(factor, "%2.10f")); }

void SetScaleFactorDialog::accept()
{
    // The edit is read at this one point, so typing or a preset followed by Cancel leaves m_factor
    // as it was. It is set before the dialog ends, so whoever is told of the end already finds the
    // new factor.
    m_factor = ParseLeadingNumber(m_edit->text().toStdString());
    QDialog::accept();
}

// `interaction` is kept by reference and must outlive the editor. The coordinate system starts
// empty; the caller sets it with setCoordinateSystem before the user can scale or save.
WorldFileEditor::WorldFileEditor(DialogPrompts& interaction, const std::array<double, 6>& values,
                                 const std::string& saveTarget, QWidget* parent)
    : QDialog(parent), m_interaction(interaction), m_values(values), m_saveTarget(saveTarget)
{
    setWindowTitle(tr("World File Editor"));
    // Y Resolution is held by magnitude, so -2.5 becomes 2.5; fieldTyped and importWorldFile keep
    // the same rule.
    m_values[3] = std::fabs(m_values[3]);

    // The order is that of WorldFileField, so one index serves the label, the edit and the value.
    const char* const labels[6] = {
        QT_TR_NOOP("X Resolution:"), QT_TR_NOOP("Amount of Translation:"), QT_TR_NOOP("Amount of Rotation:"),
        QT_TR_NOOP("Y Resolution:"), QT_TR_NOOP("X Coordinate:"),          QT_TR_NOOP("Y Coordinate:"),
    };
    std::array<QLabel*, 6> labelWidgets{};
    for (size_t i = 0; i < 6; ++i) {
        m_edits[i] = new QLineEdit(this);
        labelWidgets[i] = new QLabel(tr(labels[i]), this);
        labelWidgets[i]->setBuddy(m_edits[i]);
        // textEdited fires for the user's typing and not for setText. With textChanged, showValues
        // would parse its own formatted text back into m_values and cut values to the digits
        // shown.
        connect(m_edits[i], &QLineEdit::textEdited, this, [this, i](const QString& text) { fieldTyped(i, text); });
    }
    // Translation and rotation cannot be typed: the world file keeps the ones the image has
    // (zeros for an image that is not rotated), scaled with the rest by a scale factor.
    m_edits[1]->setEnabled(false);
    m_edits[2]->setEnabled(false);

    auto* resolutions = new QFormLayout;
    // The rows put the two resolutions together; the indices into m_edits and m_values stay in
    // file order.
    for (size_t i : {0, 3, 1, 2})
        resolutions->addRow(labelWidgets[i], m_edits[i]);
    auto* corner = new QGroupBox(tr("Coordinate of Pixel (1,1)  Upper Left Pixel"), this);
    auto* cornerForm = new QFormLayout(corner);
    cornerForm->addRow(labelWidgets[4], m_edits[4]);
    cornerForm->addRow(labelWidgets[5], m_edits[5]);

    m_scale = new QPushButton(tr("Change World File Scale Factor"), this);
    m_import = new QPushButton(tr("&Import World Files"), this);
    m_scale->setAutoDefault(false);
    m_import->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setText(WindowText(WindowTexts::kOk));
    buttons->button(QDialogButtonBox::Cancel)->setText(WindowText(WindowTexts::kCancel));
    connect(buttons, &QDialogButtonBox::accepted, this, &WorldFileEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_scale, &QPushButton::clicked, this, &WorldFileEditor::changeScaleFactor);
    connect(m_import, &QPushButton::clicked, this, &WorldFileEditor::importWorldFile);

    auto* tools = new QHBoxLayout;
    tools->addWidget(m_scale);
    tools->addWidget(m_import);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(resolutions);
    layout->addWidget(corner);
    layout->addLayout(tools);
    layout->addWidget(buttons);

    // Tab follows the order on screen rather than that of creation, and passes over the two
    // disabled edits.
    setTabOrder(m_edits[0], m_edits[3]);
    setTabOrder(m_edits[3], m_edits[4]);
    setTabOrder(m_edits[4], m_edits[5]);
    setTabOrder(m_edits[5], m_scale);
    setTabOrder(m_scale, m_import);
    showValues();
}

void WorldFileEditor::showValues()
{
    // Four decimals at least and every digit a value has (up to ten), the coordinates
    // also to a tenth of a pixel: a field shows what the world file will hold, and an
    // image in degrees is not shown as 0.0000.
    GeoReference geo;
    // This temporary geo-reference serves to get the ground pixel size, which sets the decimals of
    // the two coordinates.
    ApplyWorldFileValues(m_values, geo);
    const GroundTextRule resolution{.minDecimals = 4};
    const GroundTextRule coordinate{.minDecimals = 4, .pixelSize = GroundPixelSize(geo)};
    for (size_t i = 0; i < 6; ++i) {
        const bool isCoordinate = i == static_cast<size_t>(WorldFileField::XCoordinate) ||
                                  i == static_cast<size_t>(WorldFileField::YCoordinate);
        m_edits[i]->setText(
            QString::fromStdString(FormatGroundValue(m_values[i], isCoordinate ? coordinate : resolution)));
    }
}

// Runs at each keystroke. The text is left as typed, so "-2.5" in Y Resolution stays visible while
// 2.5 is held, until showValues next rewrites the fields.
void WorldFileEditor::fieldTyped(size_t index, const QString& text)
{
    const double value = ParseLeadingNumber(text.toStdString());
    m_values[index] = index == static_cast<size_t>(WorldFileField::YResolution) ? std::fabs(value) : value;
}

void WorldFileEditor::importWorldFile()
{
    const QString filter =
        tr("TFW, JGW, and BPW Files (*.tfw *.jgw *.bpw *.j2w)") + QStringLiteral(";;") + tr("All Files (*)");
    const QString chosen = m_interaction.openFileName(WindowText(WindowTexts::kOpenTitle), filter);
    if (chosen.isEmpty())
        return;
    // Reading into a local array leaves the held values and the fields untouched when the file
    // cannot be read.
    std::array<double, 6> read{};
    Status status;
    if (!ReadWorldFileValues(QDir::fromNativeSeparators(chosen).toStdString(), read, &status)) {
        m_interaction.message(tr("The world file could not be read: %1").arg(QString::fromStdString(status.message())),
                              WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
        return;
    }
    read[3] = std::fabs(read[3]);
    // All six values are replaced, the disabled translation and rotation included, and anything
    // typed before is lost.
    m_values = read;
    showValues();
}

void WorldFileEditor::changeScaleFactor()
{
    SetScaleFactorDialog dialog(m_factor, this);
    if (m_interaction.runDialog(dialog) != QDialog::Accepted)
        return;
    // This is the last factor confirmed, not a running product. Each OK scales the values as they
    // stand: a pixel size of 2 with factor 3 becomes 6, and a second OK with 3 makes it 18.
    m_factor = dialog.factor();
    // The coordinate system takes the new unit with the values; a factor it cannot
    // follow changes nothing, since its ".prj" would then misplace the image.
    Status scaled;
    if (!ScaleGeoReference(m_values, m_crs, m_factor, &scaled)) {
        m_interaction.message(tr("The values were not scaled: %1").arg(QString::fromStdString(scaled.message())),
                              WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
        return;
    }
    // The edits do not follow m_values by themselves, so they are rewritten after the scaling.
    showValues();
}

void WorldFileEditor::accept()
{
    const QString title = WindowText(WindowTexts::kApplicationTitle);
    if (m_interaction.message(WindowText(WindowTexts::kSaveWorldFile), title, QMessageBox::Question,
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        // Any answer but Yes closes the whole editor as cancelled, with nothing written.
        QDialog::reject();
        return;
    }
    Status status;
    // The order matters: an empty target stops before any write, and the ".prj" is tried only
    // after the world file was written. If the ".prj" then fails, the new world file is already on
    // disk.
    if (m_saveTarget.empty() || !WriteWorldFile(m_saveTarget, m_values, &status) ||
        !WritePrjFile(PrjFileName(m_saveTarget), m_crs, &status)) {
        // Values that place no image (a pixel size of 0) are named; a file that cannot
        // be created gets the usual message.
        m_interaction.message(status.isInvalidArgument() ? QString::fromStdString(status.message())
                                                         : WindowText(WindowTexts::kUnableToCreateWorldFile),
                              title, QMessageBox::Warning);
        // The editor stays open with its values, so the user can correct them and press OK again.
        return;
    }
    QDialog::accept();
}
