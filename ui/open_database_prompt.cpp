#include "ui/open_database_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

#include "resources/artwork.h"
#include <QPushButton>
#include <QVBoxLayout>

OpenDatabasePrompt::OpenDatabasePrompt(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Open Image Database"));

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("promptPicture"));
    picture->setPixmap(OpenDatabasePicture());
    picture->setAlignment(Qt::AlignCenter);

    // The trailing blank of the first button's text is part of its caption.
    m_open = new QPushButton(QStringLiteral("&Open New / Existing Image Database "), this);
    m_skip = new QPushButton(QStringLiteral("&Skip"), this);
    m_open->setDefault(true);
    connect(m_open, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_skip, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_open);
    buttons->addWidget(m_skip);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
