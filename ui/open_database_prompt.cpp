/*
 * Asks one question at start-up and answers it through the dialog result alone: the open button
 * accepts, Skip rejects. No database is opened here; that is left to the caller.
 */
#include "ui/open_database_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

#include <QPushButton>
#include <QVBoxLayout>

#include "resources/artwork.h"
#include "ui/window_texts.h"

OpenDatabasePrompt::OpenDatabasePrompt(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(WindowText(WindowTexts::kOpenImageDatabase));

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("promptPicture"));
    picture->setPixmap(OpenDatabasePicture());
    picture->setAlignment(Qt::AlignCenter);

    // The trailing blank of the first button's text is part of its caption.
    m_open = new QPushButton(tr("&Open New / Existing Image Database "), this);
    m_skip = new QPushButton(tr("&Skip"), this);
    // Enter therefore means open, while Escape gives the same result as Skip.
    m_open->setDefault(true);
    connect(m_open, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_skip, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_open);
    buttons->addWidget(m_skip);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture);
    layout->addLayout(buttons);
    // Ties the window to the size its picture and buttons need, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
