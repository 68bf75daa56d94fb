/*
 * Builds a fixed dialog of labels from values passed in by the caller; nothing is updated after
 * construction, and texts() reads the labels back.
 */
#include "ui/image_properties_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/c_format.h"
#include "geo/ground_text.h"
#include "resources/artwork.h"
#include "ui/window_texts.h"

ImagePropertiesDialog::ImagePropertiesDialog(uint32_t width, uint32_t height, double pixelSizeX, double originX,
                                             double originY, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Image Properties"));
    setWindowIcon(ApplicationIcon());
    // The caption and the value share one label here, as in the next two rows, so the caption is
    // part of what texts() returns.
    m_width = new QLabel(tr("Image Width: ") + QString::fromStdString(CFormat("%u", width)) + tr(" Pixels"), this);
    m_height = new QLabel(tr("Image Height: ") + QString::fromStdString(CFormat("%u", height)) + tr(" Pixels"), this);
    // The pixel scale with every digit it has; the corner to a tenth of a pixel at least.
    m_scale = new QLabel(tr("Pixel Scale: ") + QString::fromStdString(FormatGroundValue(pixelSizeX)), this);
    // The horizontal pixel size sets the digits for both corner coordinates; no vertical size is
    // passed in.
    const GroundTextRule corner{.pixelSize = pixelSizeX};
    m_corner = new QLabel(
        QString::fromStdString(FormatGroundValue(originX, corner) + "," + FormatGroundValue(originY, corner)), this);
    // Lets the user select and copy the values with mouse or keyboard, which a plain QLabel does
    // not allow.
    for (QLabel* label : {m_width, m_height, m_scale, m_corner})
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto* icon = new QLabel(this);
    icon->setPixmap(ApplicationIcon().pixmap(32, 32));
    auto* grid = new QGridLayout;
    // The first three rows span both columns. The corner row is split into caption and value, so
    // m_corner holds just "x,y".
    grid->addWidget(m_width, 0, 0, 1, 2);
    grid->addWidget(m_height, 1, 0, 1, 2);
    grid->addWidget(m_scale, 2, 0, 1, 2);
    grid->addWidget(new QLabel(tr("Top Left Corner: "), this), 3, 0);
    grid->addWidget(m_corner, 3, 1);

    auto* ok = new QPushButton(WindowText(WindowTexts::kOk), this);
    // Enter closes the dialog through this button.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(grid, 1);
    auto* okRow = new QHBoxLayout;
    okRow->addStretch();
    okRow->addWidget(ok);
    okRow->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(okRow);
}

QStringList ImagePropertiesDialog::texts() const
{
    // The corner entry comes without its "Top Left Corner: " caption, unlike the other three,
    // which carry theirs.
    return {m_width->text(), m_height->text(), m_scale->text(), m_corner->text()};
}
