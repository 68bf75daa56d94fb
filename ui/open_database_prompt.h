// The start-up prompt "Open Image Database": a picture above two buttons. Accepting
// means the user wants to open a new or existing image database; Skip goes on with
// an empty window.
#pragma once

#include <QDialog>

class QPushButton;

class OpenDatabasePrompt : public QDialog {
    Q_OBJECT
public:
    explicit OpenDatabasePrompt(QWidget* parent = nullptr);

    QPushButton* openButton() const { return m_open; }
    QPushButton* skipButton() const { return m_skip; }

private:
    QPushButton* m_open = nullptr;
    QPushButton* m_skip = nullptr;
};
