/*
 * Asks for the ground coordinates of one clicked pixel. The values passed in fill both the edits
 * and the members behind groundX() and groundY(). Typing alone does not change those members;
 * accept() replaces them from the text, so after a cancel the getters still return what was passed
 * in.
 */
#include "ui/point_coordinates_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/c_format.h"
#include "geo/ground_text.h"
#include "ui/window_texts.h"

PointCoordinatesDialog::PointCoordinatesDialog(int pointNumber, int column, int row, double groundX, double groundY,
                                               QWidget* parent)
    : QDialog(parent), m_groundX(groundX), m_groundY(groundY)
{
    setWindowTitle(tr("Point Coordinates"));
    // Any number other than 1 gets the heading for the second point.
    auto* heading = new QLabel(
        pointNumber == 1 ? tr("Enter Coordinates for First Point") : tr("Enter Coordinates for Second Point"), this);

    auto* pixel = new QGroupBox(tr("Pixel Location"), this);
    auto* pixelGrid = new QGridLayout(pixel);
    auto* columnText = new QLabel(QString::fromStdString(CFormat("%d", column)), pixel);
    auto* rowText = new QLabel(QString::fromStdString(CFormat("%d", row)), pixel);
    columnText->setObjectName(QStringLiteral("pixelColumn"));
    rowText->setObjectName(QStringLiteral("pixelRow"));
    pixelGrid->addWidget(new QLabel(tr("X"), pixel), 0, 0);
    pixelGrid->addWidget(columnText, 0, 1);
    pixelGrid->addWidget(new QLabel(tr("Y"), pixel), 1, 0);
    pixelGrid->addWidget(rowText, 1, 1);

    // Six decimals at least, and every digit of a value typed before, so that OK reads
    // back what is shown.
    const GroundTextRule shown{.minDecimals = 6};
    // A value of 12.5 is shown as 12.500000.
    m_xEdit = new QLineEdit(QString::fromStdString(FormatGroundValue(groundX, shown)), this);
    m_yEdit = new QLineEdit(QString::fromStdString(FormatGroundValue(groundY, shown)), this);
    auto* xLabel = new QLabel(tr("X Coordinate"), this);
    auto* yLabel = new QLabel(tr("Y Coordinate"), this);
    xLabel->setBuddy(m_xEdit);
    yLabel->setBuddy(m_yEdit);
    auto* coordinates = new QGridLayout;
    coordinates->addWidget(xLabel, 0, 0);
    coordinates->addWidget(m_xEdit, 0, 1);
    coordinates->addWidget(yLabel, 1, 0);
    coordinates->addWidget(m_yEdit, 1, 1);

    auto* ok = new QPushButton(WindowText(WindowTexts::kOk), this);
    // Enter in either edit presses OK.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &PointCoordinatesDialog::accept);
    // Cancel (as Escape and the close box) ends Geo-reference by User Points.
    m_cancel = new QPushButton(WindowText(WindowTexts::kCancel), this);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* okRow = new QHBoxLayout;
    okRow->addStretch();
    okRow->addWidget(ok);
    okRow->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(pixel);
    layout->addLayout(coordinates);
    layout->addLayout(okRow);
    // The X value starts focused and selected, so typing replaces it at once.
    m_xEdit->setFocus();
    m_xEdit->selectAll();
}

void PointCoordinatesDialog::accept()
{
    // Both texts are read before the base call, because that ends exec() and emits accepted(),
    // after which a caller may ask for the values. Whatever ParseLeadingNumber() makes of the text
    // is stored, and the dialog closes.
    m_groundX = ParseLeadingNumber(m_xEdit->text().toStdString());
    m_groundY = ParseLeadingNumber(m_yEdit->text().toStdString());
    QDialog::accept();
}

void PointCoordinatesDialog::showEvent(QShowEvent* event)
{
    // The base class places the dialog, so it goes first and the offset counts from that place.
    QDialog::showEvent(event);
    // Moved aside so the clicked point stays visible beside the dialog.
    if (!m_moved) {
        // The flag limits the shift to the first showing; without it the dialog would wander on
        // each time it is shown again. Placed at (300, 250), it moves once to (500, 450).
        m_moved = true;
        move(pos() + QPoint(200, 200));
    }
}
