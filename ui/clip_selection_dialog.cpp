#include "ui/clip_selection_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "base/c_format.h"
#include "base/path.h"
#include "geo/image_operations.h"
#include "geo/world_file.h"
#include "ui/image_output.h"
#include "ui/window_texts.h"

ClipSelectionDialog::ClipSelectionDialog(DialogPrompts& interaction, OutputChooser chooseOutput,
                                         const CropSelection& selection, ImagePixels pixels, QWidget* parent)
    : ImageWriteDialog(interaction, parent),
      m_chooseOutput(std::move(chooseOutput)),
      m_selection(selection),
      m_pixels(std::move(pixels)),
      m_outputPath(InsertBeforeExtension(selection.outputPath, "_Clp"))
{
    setWindowTitle(tr("Clip Selection Information"));

    auto* group = new QGroupBox(tr("World File Information"), this);
    m_list = new QListWidget(group);
    // The list has no label of its own: its group box names it.
    m_list->setAccessibleName(group->title());
    // The lines as the world file written beside the cut-out will hold them (line 4
    // negative, each value with the decimals it needs), placed as the writer places
    // the cut-out: from the pixels' own geo-reference.
    const std::string worldText = WorldFileText(WorldFileValues(OutputGeoReference(m_pixels.geo, cropOutput())));
    for (const QString& line : QString::fromStdString(worldText).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        m_list->addItem(line);
    m_list->setMinimumHeight(m_list->sizeHintForRow(0) * 6 + 2 * m_list->frameWidth() + 4);
    m_worldFile = new QCheckBox(WindowText(WindowTexts::kCreateWorldFile), group);
    m_worldFile->setChecked(true);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(m_list);
    groupLayout->addWidget(m_worldFile);

    m_saveAs = new QPushButton(tr("Save Cropped Image As"), this);
    m_saveAs->setAutoDefault(false);
    m_pathEdit = new QLineEdit(ShownPath(m_outputPath), this);
    m_pathEdit->setAccessibleName(tr("Output file"));
    m_pathEdit->setMinimumWidth(300);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, std::max(1, selection.height));
    m_progress->setValue(0);
    m_openAfterBox = new QCheckBox(WindowText(WindowTexts::kOpenImageAfterProcessing), this);
    m_openAfterBox->setChecked(true);

    // The default button is never shown: the image is written by Save Cropped Image As.
    m_processHidden = new QPushButton(tr("Process"), this);
    m_processHidden->setDefault(true);
    m_processHidden->hide();
    m_cancel = new QPushButton(WindowText(WindowTexts::kCancel), this);
    m_cancel->setAutoDefault(false);

    auto* saveRow = new QHBoxLayout;
    saveRow->addWidget(m_saveAs);
    saveRow->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_processHidden);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(saveRow);
    layout->addWidget(m_pathEdit);
    layout->addWidget(m_progress);
    layout->addWidget(m_openAfterBox);
    layout->addLayout(buttons);

    connect(m_pathEdit, &QLineEdit::editingFinished, this,
            [this] { m_outputPath = QDir::fromNativeSeparators(m_pathEdit->text()).toStdString(); });
    connect(m_saveAs, &QPushButton::clicked, this, &ClipSelectionDialog::saveCroppedImageAs);
    connect(m_processHidden, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &ClipSelectionDialog::reject);
}

ClipSelectionDialog::~ClipSelectionDialog() = default;

ImageOutput ClipSelectionDialog::cropOutput() const
{
    ImageOutput output;
    output.path = m_outputPath;
    output.crop = CropRectangle{static_cast<uint32_t>(m_selection.left), static_cast<uint32_t>(m_selection.top),
                                static_cast<uint32_t>(m_selection.width), static_cast<uint32_t>(m_selection.height)};
    return output;
}

void ClipSelectionDialog::saveCroppedImageAs()
{
    if (isProcessing())
        return;
    m_outputPath = QDir::fromNativeSeparators(m_pathEdit->text()).toStdString();
    const std::string chosen = m_chooseOutput ? m_chooseOutput(m_outputPath) : std::string();
    if (chosen.empty())
        return;
    m_outputPath = chosen;
    m_pathEdit->setText(ShownPath(m_outputPath));
    // The proposed name is the same for every crop of an image: an earlier crop, and
    // its world file, are replaced only when the user says so.
    if (RefuseUnwritableOutput(m_interaction, m_outputPath) ||
        !ConfirmReplacingFile(m_interaction, m_outputPath, m_selection.outputPath))
        return;

    ImageOutput output = cropOutput();
    output.writeWorldFile = m_worldFile->isChecked();
    // The world file holds the values listed, whether or not the source was placed.
    if (!m_pixels.empty())
        startWriting([pixels = m_pixels,
                      output](const RowProgress& progress) { return WriteImagePixels(pixels, true, output, progress); },
                     m_selection.height, m_progress);
}

void ClipSelectionDialog::written(const ConvertImageResult& result)
{
    // A false result leaves the dialog open with its inputs, and m_openAfter is not touched.
    if (!ReportImageOutput(m_interaction, result, m_worldFile->isChecked()))
        return;
    m_openAfter = m_openAfterBox->isChecked();
    accept();
}

// Cancel is not among these, so that a run in progress can still be stopped.
void ClipSelectionDialog::setBusy(bool busy)
{
    m_saveAs->setEnabled(!busy);
    m_pathEdit->setEnabled(!busy);
    m_worldFile->setEnabled(!busy);
    m_openAfterBox->setEnabled(!busy);
}
