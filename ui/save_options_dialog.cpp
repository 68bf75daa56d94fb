/*
 * Moves the save options between three places: the settings, a WriteOptions value and the dialog's
 * controls. LoadSaveOptions() checks each stored value by itself, so one bad entry leaves only
 * that option at its default, and StoreSaveOptions() writes under the same keys. The dialog fills
 * its controls from the options it is given and options() reads them back by row number, so the
 * order of the rows is tied to TiffCompressions() and kTiffTileSizes. The dialog does not touch
 * the settings itself.
 */
#include "ui/save_options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include <iterator>

#include "ui/buddy_label.h"

namespace {

// The list's text of each compression, in the order of TiffCompressions().
const char* const kCompressionTexts[] = {"PackBits", "LZW", "Deflate", "JPEG"};

const char* const kQualityKey = "save/jpegQuality";
const char* const kCompressionKey = "save/tiffCompression";
const char* const kTileSizeKey = "save/tiffTileSize";
const char* const kOverviewsKey = "save/tiffOverviews";

}  // namespace

WriteOptions LoadSaveOptions()
{
    const QSettings settings;
    WriteOptions options;
    bool ok = false;
    // A value that is no number clears ok, and one outside the quality range is refused too; both
    // leave the quality WriteOptions starts with.
    const int quality = settings.value(QLatin1String(kQualityKey), kJpegQuality).toInt(&ok);
    if (ok && quality >= kMinJpegQuality && quality <= kMaxJpegQuality)
        options.quality = quality;
    // The compression is kept by name, not by row, so a change in the list's order does not alter
    // what a stored choice means.
    const QString name = settings.value(QLatin1String(kCompressionKey)).toString();
    if (const std::optional<TiffCompression> compression = TiffCompressionFromName(name.toStdString()))
        options.compression = *compression;
    const uint32_t tiles = settings.value(QLatin1String(kTileSizeKey), 0u).toUInt(&ok);
    if (ok && IsTiffTileSize(tiles))
        options.tileSize = tiles;
    // This has to follow the tile size, because a stored true counts only when the size accepted
    // above is not 0.
    options.overviews = options.tileSize != 0 && settings.value(QLatin1String(kOverviewsKey), false).toBool();
    return options;
}

void StoreSaveOptions(const WriteOptions& options)
{
    QSettings settings;
    settings.setValue(QLatin1String(kQualityKey), options.quality);
    settings.setValue(QLatin1String(kCompressionKey),
                      QString::fromStdString(std::string(TiffCompressionName(options.compression))));
    settings.setValue(QLatin1String(kTileSizeKey), options.tileSize);
    settings.setValue(QLatin1String(kOverviewsKey), options.overviews);
}

SaveOptionsDialog::SaveOptionsDialog(const WriteOptions& options, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Save Options"));
    m_quality = new QSpinBox(this);
    // The range comes before the value: a spin box clamps to the range it has at that moment, 0 to
    // 99 until set.
    m_quality->setRange(kMinJpegQuality, kMaxJpegQuality);
    m_quality->setValue(options.quality);
    m_quality->setToolTip(tr("For JPEG files, and for TIFF files with JPEG compression"));
    m_compression = new QComboBox(this);
    const std::span<const TiffCompression> compressions = TiffCompressions();
    // Row i stands for compressions[i], which options() relies on. The first row added becomes
    // current by itself and stays so when no entry matches.
    for (size_t i = 0; i < compressions.size() && i < std::size(kCompressionTexts); ++i) {
        m_compression->addItem(tr(kCompressionTexts[i]));
        if (compressions[i] == options.compression)
            m_compression->setCurrentIndex(static_cast<int>(i));
    }
    m_layout = new QComboBox(this);
    m_layout->addItem(tr("Strips"));
    // Row 0 is strips, so kTiffTileSizes[i] sits in row i + 1. A tile size that matches none
    // leaves Strips selected.
    for (uint32_t side : kTiffTileSizes) {
        m_layout->addItem(tr("Tiles of %1 x %1").arg(side));
        if (side == options.tileSize)
            m_layout->setCurrentIndex(m_layout->count() - 1);
    }
    m_overviews = new QCheckBox(tr("Overviews (cloud-optimised layout)"), this);
    m_overviews->setChecked(options.overviews);
    m_overviews->setToolTip(tr("Reduced copies inside the file, so GIS programs show the whole image at once"));

    auto* form = new QFormLayout;
    form->addRow(BuddyLabel(tr("JPEG Quality:"), m_quality, this), m_quality);
    form->addRow(BuddyLabel(tr("TIFF Compression:"), m_compression, this), m_compression);
    form->addRow(BuddyLabel(tr("TIFF Layout:"), m_layout, this), m_layout);
    form->addRow(m_overviews);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_layout, &QComboBox::currentIndexChanged, this, [this] { updateEnabled(); });
    // The connection reports later changes only, so the state the constructor chose is applied
    // here.
    updateEnabled();
}

WriteOptions SaveOptionsDialog::options() const
{
    WriteOptions options;
    options.quality = m_quality->value();
    // An empty list has the index -1, which max() turns into 0 before the cast to an unsigned
    // type.
    options.compression = TiffCompressions()[static_cast<size_t>(std::max(m_compression->currentIndex(), 0))];
    const int layout = m_layout->currentIndex();
    // Row 2, for example, gives kTiffTileSizes[1]; row 0 and "no row" (-1) both give 0, meaning
    // strips.
    options.tileSize = layout > 0 ? kTiffTileSizes[layout - 1] : 0;
    // The box keeps its tick while disabled, so the layout is tested as well; going back to tiles
    // brings the tick into force again.
    options.overviews = options.tileSize != 0 && m_overviews->isChecked();
    return options;
}

void SaveOptionsDialog::updateEnabled()
{
    // Overviews are written in tiles only.
    m_overviews->setEnabled(m_layout->currentIndex() > 0);
}
