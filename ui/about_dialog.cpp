/*
 * Lays out its three widgets in one row in the constructor and keeps no state afterwards; OK
 * closes the dialog as accepted.
 */
#include "ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "resources/artwork.h"
#include "ui/window_texts.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("About Tilvane"));
    const QIcon icon = ApplicationIcon();
    setWindowIcon(icon);

    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(icon.pixmap(32, 32));
    auto* text = new QLabel(tr("Tilvane Version 2.5"), this);
    text->setObjectName(QStringLiteral("versionText"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(WindowText(WindowTexts::kOk));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(iconLabel);
    row->addWidget(text, 1);
    row->addWidget(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    // Ties the dialog to the layout's size hint: the user cannot resize it, and it still grows
    // when a translation makes the version text longer.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
