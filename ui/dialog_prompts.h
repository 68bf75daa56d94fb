// DialogPrompts: the modal windows a dialog may open from inside itself (a file to
// open, a message box, a further dialog). The window's UserInteraction is one; tests
// put a scripted double in its place, so no test ever blocks on a modal window.
#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;

class DialogPrompts {
public:
    virtual ~DialogPrompts() = default;

    /// An existing file to open; empty when the user cancelled. `filter` holds Qt
    /// file-dialog filters separated by ";;".
    virtual QString openFileName(const QString& title, const QString& filter) = 0;
    /// A modal message box; returns the button pressed.
    virtual QMessageBox::StandardButton message(const QString& text, const QString& title, QMessageBox::Icon icon,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok) = 0;
    /// Runs a prepared dialog modally; returns QDialog::Accepted or QDialog::Rejected.
    virtual int runDialog(QDialog& dialog) = 0;
};
