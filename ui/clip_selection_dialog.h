// The Clip Selection Information dialog: opened by the view when a crop drag ends. It
// lists the world file the cut-out will get, lets the user choose the output file
// (Save Cropped Image As), and then writes the cut-out and its world file from the
// image's edited bands (WriteImagePixels) on a worker thread (ImageJobRunner), with a
// progress bar.
// It ends with OK once the image has been written; Cancel ends it, stopping a run in
// progress without leaving a file. The document re-opens the result afterwards.
// Window thread; the pixels' source belongs to the document and stays unchanged while
// the modal dialog runs.
#pragma once

#include <string>

#include "raster/image_format.h"
#include "raster/image_pixels.h"
#include "ui/image_output.h"
#include "ui/view_math.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

class ClipSelectionDialog : public ImageWriteDialog {
    Q_OBJECT
public:
    /// `pixels` are the document's current image, which must contain the selection;
    /// `chooseOutput` answers Save Cropped Image As.
    ClipSelectionDialog(DialogPrompts& interaction, OutputChooser chooseOutput, const CropSelection& selection,
                        ImagePixels pixels, QWidget* parent = nullptr);
    ~ClipSelectionDialog() override;

    const std::string& outputPath() const { return m_outputPath; }
    ImageType outputType() const { return ClassifyImageFile(m_outputPath); }
    /// The image was written and "Open Image After Processing" was ticked then.
    bool openAfter() const { return m_openAfter; }

    QListWidget* worldFileList() const { return m_list; }
    QCheckBox* worldFileBox() const { return m_worldFile; }
    QCheckBox* openAfterBox() const { return m_openAfterBox; }
    QLineEdit* pathEdit() const { return m_pathEdit; }
    QPushButton* saveAsButton() const { return m_saveAs; }
    QPushButton* cancelButton() const { return m_cancel; }
    QProgressBar* progressBar() const { return m_progress; }

private:
    /// The cut-out of the selection, to the output path, without its world file.
    ImageOutput cropOutput() const;
    void saveCroppedImageAs();
    void written(const ConvertImageResult& result) override;
    void setBusy(bool busy) override;

    OutputChooser m_chooseOutput;
    CropSelection m_selection;
    ImagePixels m_pixels;
    std::string m_outputPath;
    bool m_openAfter = false;

    QListWidget* m_list = nullptr;
    QCheckBox* m_worldFile = nullptr;
    QPushButton* m_saveAs = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QProgressBar* m_progress = nullptr;
    QCheckBox* m_openAfterBox = nullptr;
    QPushButton* m_processHidden = nullptr;
    QPushButton* m_cancel = nullptr;
};
