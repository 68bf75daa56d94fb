// The small window Save Image File shows while it writes the image: the file's name, a
// progress bar counting the rows written and a Cancel button. Once shown it starts the
// write (WriteImagePixels on the worker of ImageWriteDialog) and ends by itself with OK
// when the write has ended, written or failed; outcome() tells which. Cancel, Escape or
// closing it stops the write, which leaves no file behind, and ends it with Cancel.
// Window thread; the pixels' source belongs to the document and must stay unchanged
// while the window runs (it is modal).
#pragma once

#include "geo/image_operations.h"
#include "raster/image_pixels.h"
#include "ui/image_output.h"

class QProgressBar;
class QPushButton;
class QShowEvent;

class SaveProgressDialog : public ImageWriteDialog {
    Q_OBJECT
public:
    /// Writes `output` from `pixels`, with the world file `output` asks for.
    SaveProgressDialog(DialogPrompts& interaction, ImagePixels pixels, ImageOutput output, QWidget* parent = nullptr);

    /// The write's result once the window has ended with OK.
    const ConvertImageResult& outcome() const { return m_outcome; }

    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void startSaving();
    void written(const ConvertImageResult& result) override;
    void setBusy(bool busy) override;

    ImagePixels m_pixels;
    ImageOutput m_output;
    ConvertImageResult m_outcome;
    bool m_startAsked = false;

    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel = nullptr;
};
