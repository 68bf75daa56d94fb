/*
 * Ties the tiling controls together so that layout, size list and format agree. A change of layout
 * runs applyLayout(), which refills the size list, selects BMP for Tractlog, sets again which
 * controls are enabled and only then emits changed(). The getters compute from the controls on
 * each call, and the one state kept besides them is m_locked, which lets the enabling rules run
 * again in the middle of a lock.
 */
#include "ui/tiling_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/buddy_label.h"

namespace {

// Only the row number reaches MaxDimensionForSelection(), so these texts must agree with its
// values row by row. Both lists have eight rows, so a row kept across a refill exists in either.
const char* const kCadItems[] = {"1000", "2000", "3000", "4000", "5000", "6000", "7000", "8000"};
const char* const kTractlogItems[] = {"300", "400", "500", "600", "700", "800", "900", "1000"};

}  // namespace

TilingOptions::TilingOptions(bool labelsEndInColon, QWidget* parent) : QWidget(parent)
{
    auto* group = new QGroupBox(this);
    m_cad = new QRadioButton(tr("CAD Format"), group);
    m_tractlog = new QRadioButton(tr("Tractlog Format"), group);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(m_cad);
    groupLayout->addWidget(m_tractlog);

    m_maxDimension = new QComboBox(this);
    m_format = new QComboBox(this);
    // The row number is used as the TileFormat code, by format() and by applyLayout(), so these
    // rows must stay in the order of the codes.
    m_format->addItem(tr("JPEG \"JPG\""));
    m_format->addItem(tr("TIFF \"TIF\""));
    m_format->addItem(tr("BitMap \"BMP\""));
    m_quality = new QSpinBox(this);
    m_quality->setRange(kMinJpegQuality, kMaxJpegQuality);
    m_quality->setValue(kJpegQuality);
    m_averageLevels = new QCheckBox(tr("Average the Reduced Levels"), this);
    m_averageLevels->setAccessibleName(tr("Make each reduced level by averaging"));
    m_averageLevels->setToolTip(
        tr("Each reduced copy is the mean of 2 x 2 pixels of the one above it, instead of "
           "every other pixel: thin lines stay visible."));
    const QString colon = labelsEndInColon ? QStringLiteral(":") : QString();

    auto* form = new QFormLayout;
    form->addRow(BuddyLabel(tr("Maximum Diminsion \nin Pixels") + colon, m_maxDimension, this), m_maxDimension);
    form->addRow(BuddyLabel(tr("Output Format") + colon, m_format, this), m_format);
    form->addRow(BuddyLabel(tr("JPEG Quality") + colon, m_quality, this), m_quality);
    form->addRow(m_averageLevels);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);
    layout->addLayout(form);

    // The start state is set before the signals are connected, so construction emits no changed().
    // The layout comes first because the fill below reads it.
    m_cad->setChecked(true);
    fillMaxDimensionList();
    m_maxDimension->setCurrentIndex(1);
    m_format->setCurrentIndex(0);

    // The two buttons share a parent and exclude each other, so this one toggles on every switch,
    // in either direction.
    connect(m_cad, &QRadioButton::toggled, this, [this](bool) { applyLayout(); });
    connect(m_maxDimension, &QComboBox::currentIndexChanged, this, &TilingOptions::changed);
    // A new format may turn the quality box on or off; passing m_locked leaves the lock itself as
    // it was.
    connect(m_format, &QComboBox::currentIndexChanged, this, [this] { setLocked(m_locked); });
}

TileLayout TilingOptions::layout() const { return m_tractlog->isChecked() ? TileLayout::Tractlog : TileLayout::Cad; }

int32_t TilingOptions::maxDimension() const
{
    return MaxDimensionForSelection(layout(), m_maxDimension->currentIndex());
}

TileFormat TilingOptions::format() const
{
    return layout() == TileLayout::Tractlog ? TileFormat::Bmp : TileFormatFromCode(m_format->currentIndex());
}

TileOutputOptions TilingOptions::output() const
{
    TileOutputOptions options;
    // For other formats the quality stays at the TileOutputOptions default, whatever the disabled
    // box shows.
    if (format() == TileFormat::Jpeg)
        options.jpegQuality = m_quality->value();
    options.averageLevels = m_averageLevels->isChecked();
    return options;
}

void TilingOptions::setLocked(bool locked)
{
    m_locked = locked;
    m_cad->setEnabled(!locked);
    m_tractlog->setEnabled(!locked);
    m_maxDimension->setEnabled(!locked);
    m_format->setEnabled(!locked && layout() == TileLayout::Cad);
    // The quality means something for JPEG tiles only.
    m_quality->setEnabled(!locked && format() == TileFormat::Jpeg);
    m_averageLevels->setEnabled(!locked);
}

void TilingOptions::fillMaxDimensionList()
{
    // Clearing and refilling move the current index, and each move would otherwise emit changed()
    // with a half-built list.
    const QSignalBlocker blocker(m_maxDimension);
    const int index = m_maxDimension->currentIndex();
    m_maxDimension->clear();
    for (const char* item : layout() == TileLayout::Cad ? kCadItems : kTractlogItems)
        m_maxDimension->addItem(QString::fromLatin1(item));
    // The row is kept, not the number: "2000" in row 1 becomes "400" under Tractlog. The first
    // fill finds -1 and takes row 1.
    m_maxDimension->setCurrentIndex(index < 0 ? 1 : index);
}

void TilingOptions::applyLayout()
{
    fillMaxDimensionList();
    if (layout() == TileLayout::Tractlog)
        m_format->setCurrentIndex(static_cast<int>(TileFormat::Bmp));
    // Called directly as well, since the format list sends no signal when BMP was already selected
    // or the layout went back to CAD.
    setLocked(m_locked);
    emit changed();
}
