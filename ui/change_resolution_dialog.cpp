/*
 * Builds the controls and keeps divisor, new size and output path in step, then packs them into
 * one ImageOutput for a writing run. Picking or typing a divisor ends in chooseDivisor, whose size
 * processImage checks and whose height it passes on as the number of rows to expect. The checks
 * and questions come first, on the window's thread; then startWriting takes the job, and the base
 * class ImageWriteDialog comes back through the overrides setBusy and written. A run that yields
 * an image closes the dialog with OK, while a failed one leaves it open with its settings for
 * another try.
 */
#include "ui/change_resolution_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

#include "base/c_format.h"
#include "base/path.h"
#include "geo/image_operations.h"
#include "raster/pixel_ops.h"
#include "ui/buddy_label.h"
#include "ui/image_output.h"
#include "ui/window_texts.h"

namespace {

QString Number(uint32_t value) { return QString::fromStdString(CFormat("%u", value)); }

}  // namespace

// The proposed output is the source path with "_SS1" added, so the source's own name is not what
// is offered. The source path is kept beside it, as processImage passes both to
// ConfirmReplacingFile.
ChangeResolutionDialog::ChangeResolutionDialog(DialogPrompts& interaction, OutputChooser chooseOutput,
                                               ImagePixels source, const std::string& imagePath, QWidget* parent)
    : ImageWriteDialog(interaction, parent),
      m_chooseOutput(std::move(chooseOutput)),
      m_source(std::move(source)),
      m_outputPath(InsertBeforeExtension(imagePath, "_SS1")),
      m_sourcePath(imagePath)
{
    setWindowTitle(tr("Change Resolution"));

    auto* active = new QGroupBox(tr("Active Image"), this);
    auto* activeGrid = new QGridLayout(active);
    activeGrid->addWidget(new QLabel(tr("Width:"), active), 0, 0);
    activeGrid->addWidget(new QLabel(Number(m_source.width()), active), 0, 1);
    activeGrid->addWidget(new QLabel(tr("Height:"), active), 1, 0);
    activeGrid->addWidget(new QLabel(Number(m_source.height()), active), 1, 1);

    auto* result = new QGroupBox(tr("New Image"), this);
    auto* resultGrid = new QGridLayout(result);
    m_newWidthLabel = new QLabel(result);
    m_newWidthLabel->setObjectName(QStringLiteral("newWidth"));
    m_newHeightLabel = new QLabel(result);
    m_newHeightLabel->setObjectName(QStringLiteral("newHeight"));
    resultGrid->addWidget(new QLabel(tr("Width:"), result), 0, 0);
    resultGrid->addWidget(m_newWidthLabel, 0, 1);
    resultGrid->addWidget(new QLabel(tr("Height: "), result), 1, 0);
    resultGrid->addWidget(m_newHeightLabel, 1, 1);

    m_saveAs = new QPushButton(tr("Save New Image As"), this);
    m_pathLabel = new QLabel(ShownPath(m_outputPath), this);
    m_pathLabel->setObjectName(QStringLiteral("outputPath"));
    m_pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pathLabel->setMinimumWidth(260);
    m_worldFile = new QCheckBox(WindowText(WindowTexts::kCreateWorldFile), this);
    m_worldFile->setChecked(true);
    m_openAfterBox = new QCheckBox(WindowText(WindowTexts::kOpenImageAfterProcessing), this);
    m_openAfterBox->setChecked(true);

    auto* resampleLabel = new QLabel(tr("Resample Image "), this);
    auto* fraction = new QLabel(tr("1/"), this);
    m_divisorBox = new QComboBox(this);
    m_divisorBox->setEditable(true);
    // A typed number must not become a new item on Enter: the items have to stay the divisors in
    // order, because the index handler below computes the divisor from the position.
    m_divisorBox->setInsertPolicy(QComboBox::NoInsert);
    for (int n = kMinReduceDivisor; n <= kMaxReduceDivisor; ++n)
        m_divisorBox->addItem(QString::number(n));
    // The validator still lets unfinished input through, such as an empty box or 0, so
    // divisorTyped tests the range again.
    m_divisorBox->lineEdit()->setValidator(new QIntValidator(kMinReduceDivisor, kMaxReduceDivisor, m_divisorBox));
    resampleLabel->setBuddy(m_divisorBox);
    auto* divisorRow = new QHBoxLayout;
    divisorRow->addWidget(fraction);
    divisorRow->addWidget(m_divisorBox);
    divisorRow->addStretch();
    // In the order of ReduceMethod.
    m_methodBox = new QComboBox(this);
    m_methodBox->addItem(tr("Every n-th Pixel"));
    m_methodBox->addItem(tr("Average of Each Block"));
    m_methodBox->setToolTip(tr("Averaging keeps thin lines that taking every n-th pixel can drop."));
    auto* methodRow = new QHBoxLayout;
    methodRow->addWidget(BuddyLabel(tr("Pixels:"), m_methodBox, this));
    methodRow->addWidget(m_methodBox);
    methodRow->addStretch();

    m_process = new QPushButton(tr("Process Image"), this);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    // A range of 0 to 0 would show Qt's moving busy bar; 0 to 1 at value 0 shows an empty one
    // until a run starts.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_close = new QPushButton(tr("Close"), this);
    // In a QDialog push buttons are auto-default, and Enter in the divisor box would press one of
    // them. With this off for all three, Enter there neither starts a run nor closes the dialog.
    m_close->setAutoDefault(false);
    m_process->setAutoDefault(false);
    m_saveAs->setAutoDefault(false);

    auto* left = new QVBoxLayout;
    left->addWidget(active);
    left->addSpacing(12);
    left->addWidget(result);
    left->addStretch();

    auto* right = new QVBoxLayout;
    right->addWidget(m_saveAs);
    right->addWidget(m_pathLabel);
    right->addWidget(m_worldFile);
    right->addWidget(m_openAfterBox);
    right->addSpacing(6);
    right->addWidget(resampleLabel);
    right->addLayout(divisorRow);
    right->addLayout(methodRow);
    right->addWidget(m_process);
    right->addWidget(m_progress);
    right->addWidget(m_status);

    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right, 1);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch();
    closeRow->addWidget(m_close);
    closeRow->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(closeRow);

    setTabOrder(m_saveAs, m_worldFile);
    setTabOrder(m_worldFile, m_openAfterBox);
    setTabOrder(m_openAfterBox, m_divisorBox);
    setTabOrder(m_divisorBox, m_methodBox);
    setTabOrder(m_methodBox, m_process);
    setTabOrder(m_process, m_close);

    // Item 0 is divisor 1, so index 3 gives 4. An index of -1 means that no item is current, and
    // the divisor stays as it was.
    connect(m_divisorBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            chooseDivisor(index + 1);
    });
    // textEdited is sent for the user's typing only, not when the box sets its own text after a
    // pick, so a pick from the list arrives once, through the index handler.
    connect(m_divisorBox->lineEdit(), &QLineEdit::textEdited, this, &ChangeResolutionDialog::divisorTyped);
    connect(m_saveAs, &QPushButton::clicked, this, &ChangeResolutionDialog::saveNewImageAs);
    connect(m_process, &QPushButton::clicked, this, &ChangeResolutionDialog::processImage);
    connect(m_close, &QPushButton::clicked, this, &ChangeResolutionDialog::reject);

    // The first item became current before the handlers were connected, so no signal has filled
    // the size labels yet; this call does.
    chooseDivisor(1);
}

ChangeResolutionDialog::~ChangeResolutionDialog() = default;

// The one place that changes the divisor, so the size and both labels cannot drift from it.
// ReducedSize returns its result in the last two arguments: 1200 x 900 with divisor 3 gives 400 x
// 300.
void ChangeResolutionDialog::chooseDivisor(int divisor)
{
    m_divisor = divisor;
    ReducedSize(m_source.width(), m_source.height(), divisor, m_newWidth, m_newHeight);
    m_newWidthLabel->setText(Number(m_newWidth));
    m_newHeightLabel->setText(Number(m_newHeight));
}

// Runs at each keystroke. Replacing 4 by 2 first passes an empty text, which keeps 4 and its size
// on show, and then "2", which switches to 2.
void ChangeResolutionDialog::divisorTyped(const QString& text)
{
    // Only a whole divisor from 1 to 6 is taken; anything else leaves the last one.
    int64_t value = 0;
    if (ParseWholeInteger(text.toStdString(), value) && value >= kMinReduceDivisor && value <= kMaxReduceDivisor)
        chooseDivisor(static_cast<int>(value));
}

// Only the path changes here; whether it can be written or is in use is asked in processImage. An
// unset chooser or an empty answer keeps the previous path.
void ChangeResolutionDialog::saveNewImageAs()
{
    const std::string chosen = m_chooseOutput ? m_chooseOutput(m_outputPath) : std::string();
    if (chosen.empty())
        return;
    m_outputPath = chosen;
    m_pathLabel->setText(ShownPath(m_outputPath));
}

void ChangeResolutionDialog::processImage()
{
    if (isProcessing() || RefuseUnwritableOutput(m_interaction, m_outputPath))
        return;
    // A side of zero leaves no pixels to write. This is tested before the question about replacing
    // a file, so the user isn't asked about a run that cannot happen.
    if (m_newWidth == 0 || m_newHeight == 0) {
        m_status->setText(tr("The image is too small for 1/%1.").arg(m_divisor));
        return;
    }
    // Whether proposed or chosen, a name in use is replaced only when the user says so.
    if (!ConfirmReplacingFile(m_interaction, m_outputPath, m_sourcePath))
        return;
    // The job captures copies of this output and of m_source, not the dialog itself, so the worker
    // reads no widget or member of the window's thread.
    ImageOutput output;
    output.path = m_outputPath;
    output.reduceDivisor = m_divisor;
    output.reduceMethod = method();
    output.writeWorldFile = m_worldFile->isChecked();
    // Set before the start, so that the failure text below or the result shown by written()
    // replaces it and not the other way round.
    m_status->setText(tr("Processing Image"));
    // The command is enabled only for an image with pixel sizes, so the world file
    // always has values to hold.
    const bool started =
        startWriting([source = m_source,
                      output](const RowProgress& progress) { return WriteImagePixels(source, true, output, progress); },
                     static_cast<int>(m_newHeight), m_progress);
    if (!started)
        m_status->setText(tr("The processing could not be started."));
}

// Index 1 is the average; every other index, also -1 for no choice, gives Nearest. A further item
// in the box needs its own case here.
ReduceMethod ChangeResolutionDialog::method() const
{
    return m_methodBox->currentIndex() == 1 ? ReduceMethod::Average : ReduceMethod::Nearest;
}

void ChangeResolutionDialog::written(const ConvertImageResult& result)
{
    // An empty image path means that no image was made: the reason goes to the status text and the
    // dialog stays open.
    if (result.imagePath.empty()) {
        m_status->setText(QString::fromStdString(result.status.message()));
        ReportImageOutput(m_interaction, result, m_worldFile->isChecked());
        return;
    }
    m_status->setText(WindowText(WindowTexts::kComplete));
    // The report comes before accept(), while the dialog is still up. Its answer isn't used: once
    // the image exists the dialog ends with OK, whatever else the report has to tell.
    ReportImageOutput(m_interaction, result, m_worldFile->isChecked());
    // Must be set before accept(), since the caller reads openAfter() once the dialog has ended.
    // After a failure it stays false.
    m_openAfter = m_openAfterBox->isChecked();
    accept();
}

// Close is left out on purpose of the run: it is the way to stop one. The boxes are locked, so the
// ticks that written() reads are those the run began with.
void ChangeResolutionDialog::setBusy(bool busy)
{
    m_saveAs->setEnabled(!busy);
    m_process->setEnabled(!busy);
    m_divisorBox->setEnabled(!busy);
    m_methodBox->setEnabled(!busy);
    m_worldFile->setEnabled(!busy);
    m_openAfterBox->setEnabled(!busy);
}
