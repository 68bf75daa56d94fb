/*
 * Reads a typed position, has LocateTypedPosition place it on the image, and closes only when that
 * succeeds and the position is inside. Both refusals write to the message label and return before
 * QDialog::accept(), which keeps the dialog open with the text still there to correct.
 */
#include "ui/go_to_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "geo/ground_text.h"
#include "ui/buddy_label.h"
#include "ui/window_texts.h"

GoToDialog::GoToDialog(const GeoReference& geo, uint32_t width, uint32_t height, QWidget* parent)
    : QDialog(parent), m_geo(geo), m_width(width), m_height(height)
{
    setWindowTitle(WindowText(WindowTexts::kGoToCoordinate));
    m_form = new QComboBox(this);
    m_form->addItem(tr("Ground X/Y"), static_cast<int>(TypedPositionForm::kGround));
    m_form->addItem(tr("Latitude/Longitude"), static_cast<int>(TypedPositionForm::kGeographic));
    m_edit = new QLineEdit(this);
    // Wide enough for the longer placeholder example in the current font, with some pixels to
    // spare.
    m_edit->setMinimumWidth(m_edit->fontMetrics().horizontalAdvance(QStringLiteral("39-54-44.3 N, 82-59-7.4 W")) + 24);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("goToMessage"));
    m_message->setWordWrap(true);
    m_message->setAccessibleName(tr("Message"));
    auto* form = new QFormLayout;
    form->addRow(BuddyLabel(tr("&Position as:"), m_form, this), m_form);
    form->addRow(BuddyLabel(tr("&Coordinate:"), m_edit, this), m_edit);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_go = buttons->button(QDialogButtonBox::Ok);
    m_go->setText(tr("&Go"));
    buttons->button(QDialogButtonBox::Cancel)->setText(WindowText(WindowTexts::kCancel));
    connect(buttons, &QDialogButtonBox::accepted, this, &GoToDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected only after the items are added, because the first addItem already changes the
    // current index, at a time when m_edit and m_message do not yet exist. The constructor
    // therefore calls formChosen() itself at its end.
    connect(m_form, &QComboBox::currentIndexChanged, this, &GoToDialog::formChosen);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_message);
    layout->addWidget(buttons);
    formChosen();
}

void GoToDialog::formChosen()
{
    const bool geographic = m_form->currentData().toInt() == static_cast<int>(TypedPositionForm::kGeographic);
    m_edit->setPlaceholderText(geographic ? tr("39-54-44.3 N, 82-59-7.4 W or 39.9123, -82.9854")
                                          : tr("X, Y in the image's ground unit"));
    // A message about the text as read in the former form would no longer apply.
    m_message->clear();
}

void GoToDialog::accept()
{
    // The form travels as item data, so the order of the list entries does not matter.
    const auto form = static_cast<TypedPositionForm>(m_form->currentData().toInt());
    // Each attempt overwrites m_position, a refused one too, so position() is meaningful only once
    // the dialog was accepted.
    m_position = LocateTypedPosition(m_edit->text().toStdString(), form, m_geo, m_width, m_height);
    if (!m_position.status.ok()) {
        m_message->setText(QString::fromStdString(m_position.status.message()));
        return;
    }
    if (!m_position.inside) {
        const GroundTextRule rule{.pixelSize = GroundPixelSize(m_geo), .exact = false};
        m_message->setText(tr("%1, %2 lies outside the image.")
                               .arg(QString::fromStdString(FormatGroundValue(m_position.groundX, rule)),
                                    QString::fromStdString(FormatGroundValue(m_position.groundY, rule))));
        return;
    }
    // The base version sets the Accepted result and hides the dialog; calling accept() unqualified
    // here would recurse.
    QDialog::accept();
}
