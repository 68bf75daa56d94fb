// The Change Resolution dialog: shows the current image's size and the size of its
// 1/n reduction (n from 1 to 6), made of every n-th pixel or of the mean of each n x n
// block, lets the user choose the output file, and on Process
// Image writes the reduction with its world file from the image's edited bands
// (WriteImagePixels) on a worker thread (ImageJobRunner), with a progress bar. It ends
// with OK once the image has been written; Close ends it with Cancel, stopping a run
// in progress without leaving a file. The document re-opens the result afterwards.
// Window thread; the pixels' source belongs to the document and must stay unchanged
// while the dialog runs (it is modal).
#pragma once

#include <string>

#include "raster/image_format.h"
#include "raster/image_pixels.h"
#include "ui/image_output.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

class ChangeResolutionDialog : public ImageWriteDialog {
    Q_OBJECT
public:
    /// `chooseOutput` answers Save New Image As.
    ChangeResolutionDialog(DialogPrompts& interaction, OutputChooser chooseOutput, ImagePixels source,
                           const std::string& imagePath, QWidget* parent = nullptr);
    ~ChangeResolutionDialog() override;

    /// The divisor n (1 to 6) the result is made with.
    int divisor() const { return m_divisor; }
    /// Every n-th pixel (the default) or the mean of each block.
    ReduceMethod method() const;
    uint32_t newWidth() const { return m_newWidth; }
    uint32_t newHeight() const { return m_newHeight; }
    const std::string& outputPath() const { return m_outputPath; }
    ImageType outputType() const { return ClassifyImageFile(m_outputPath); }
    /// "Open Image After Processing" was ticked when the image had been written.
    bool openAfter() const { return m_openAfter; }

    QComboBox* divisorBox() const { return m_divisorBox; }
    QComboBox* methodBox() const { return m_methodBox; }
    QPushButton* saveAsButton() const { return m_saveAs; }
    QPushButton* processButton() const { return m_process; }
    QPushButton* closeButton() const { return m_close; }
    QCheckBox* worldFileBox() const { return m_worldFile; }
    QCheckBox* openAfterBox() const { return m_openAfterBox; }
    QLabel* statusLabel() const { return m_status; }
    QProgressBar* progressBar() const { return m_progress; }

private:
    void chooseDivisor(int divisor);
    void divisorTyped(const QString& text);
    void saveNewImageAs();
    void processImage();
    void written(const ConvertImageResult& result) override;
    void setBusy(bool busy) override;

    OutputChooser m_chooseOutput;
    ImagePixels m_source;
    std::string m_outputPath;
    std::string m_sourcePath;  // the file the source image was read from
    int m_divisor = 1;
    uint32_t m_newWidth = 0;
    uint32_t m_newHeight = 0;
    bool m_openAfter = false;

    QLabel* m_newWidthLabel = nullptr;
    QLabel* m_newHeightLabel = nullptr;
    QLabel* m_pathLabel = nullptr;
    QComboBox* m_divisorBox = nullptr;
    QComboBox* m_methodBox = nullptr;
    QPushButton* m_saveAs = nullptr;
    QPushButton* m_process = nullptr;
    QPushButton* m_close = nullptr;
    QCheckBox* m_worldFile = nullptr;
    QCheckBox* m_openAfterBox = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
};
