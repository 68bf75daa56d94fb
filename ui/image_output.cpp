/*
 * Picks and checks the name of an output image, writes the image through a worker and words the
 * outcome. The free functions each handle one step and report back by their return value, so a
 * caller can stop at the first refusal. ImageWriteDialog drives the running write: startWriting()
 * hands the job to the runner, whose finished signal leads either to written() or, after a close
 * request, straight to the end of the dialog.
 */
#include "ui/image_output.h"

#include <QFileInfo>
#include <QProgressBar>

#include "base/path.h"
#include "ui/dialog_prompts.h"
#include "ui/image_job_runner.h"
#include "ui/window_texts.h"

std::string InsertBeforeExtension(const std::string& path, const std::string& suffix)
{
    // Start of the file name within the path. In "maps.v2/ortho" it is 13 - 5 = 8 and the last dot
    // is at 4, so the dot belongs to a folder and the suffix is appended.
    const size_t nameStart = path.size() - FileNameOf(path).size();
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

bool RefuseUnwritableOutput(DialogPrompts& interaction, const std::string& path)
{
    // A null text means that the type can be written; the refusal text itself is the test.
    const char* refusal = WriteRefusalMessage(ClassifyImageFile(path));
    if (!refusal)
        return false;
    interaction.message(QCoreApplication::translate("ImageOutput", "%1 cannot be written: %2")
                            .arg(ShownPath(path), WindowText(refusal)),
                        WindowText(WindowTexts::kApplicationTitle), QMessageBox::Critical);
    return true;
}

bool ConfirmReplacingFile(DialogPrompts& interaction, const std::string& path, const std::string& sourcePath)
{
    const QFileInfo target(QString::fromStdString(path));
    if (!target.exists())
        return true;
    // QFileInfo compares the files referred to, not the spelling, so a relative and an absolute
    // path to one file match. An empty source path is ruled out first.
    const bool isSource = !sourcePath.empty() && target == QFileInfo(QString::fromStdString(sourcePath));
    const QString question =
        isSource ? QCoreApplication::translate(
                       "ImageOutput", "%1 is the file the open image was read from.\nDo you want to replace it?")
                 : QCoreApplication::translate("ImageOutput", "%1 already exists.\nDo you want to replace it?");
    return interaction.message(question.arg(ShownPath(path)), WindowText(WindowTexts::kApplicationTitle),
                               QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool ReportImageOutput(DialogPrompts& interaction, const ConvertImageResult& result, bool worldFileAsked)
{
    const QString title = WindowText(WindowTexts::kApplicationTitle);
    // An empty image path is the mark of failure. A cancelled run also returns false, but without
    // a message, since the user asked for it.
    if (result.imagePath.empty()) {
        if (!result.status.isCancelled())
            interaction.message(QCoreApplication::translate("ImageOutput", "The image could not be written: %1")
                                    .arg(QString::fromStdString(result.status.message())),
                                title, QMessageBox::Warning);
        return false;
    }
    if (worldFileAsked && result.worldFilePath.empty())
        interaction.message(WindowText(WindowTexts::kUnableToCreateWorldFile), title, QMessageBox::Warning);
    return true;
}

ConvertImageResult WriteImagePixels(const ImagePixels& pixels, bool hasGeoReference, const ImageOutput& output,
                                    const RowProgress& progress)
{
    // The band source is owned here and must live until the write returns, because the writer
    // works on a plain reference to it.
    const std::unique_ptr<BandSource> bands = pixels.openBands();
    return WriteConvertedBands(*bands, pixels.geo, hasGeoReference, output, progress, pixels.filePath);
}

ImageWriteDialog::ImageWriteDialog(DialogPrompts& interaction, QWidget* parent)
    : QDialog(parent), m_interaction(interaction), m_runner(new ImageJobRunner(this))
{
    connect(m_runner, &ImageJobRunner::finished, this, &ImageWriteDialog::finished);
}

bool ImageWriteDialog::isProcessing() const { return m_runner->isBusy(); }

bool ImageWriteDialog::startWriting(std::function<ConvertImageResult(const RowProgress&)> job, int rows,
                                    QProgressBar* progress)
{
    // Each start connects a progress bar anew. Without this, a second write would also drive the
    // bar connected for the first one.
    disconnect(m_runner, &ImageJobRunner::rowsDone, nullptr, nullptr);
    connect(m_runner, &ImageJobRunner::rowsDone, progress, &QProgressBar::setValue);
    // At least 1, because a QProgressBar with the range 0 to 0 shows a busy indicator instead of
    // progress.
    progress->setRange(0, std::max(1, rows));
    progress->setValue(0);
    if (!m_runner->start(std::move(job)))
        return false;
    setBusy(true);
    return true;
}

void ImageWriteDialog::finished(const ConvertImageResult& result)
{
    setBusy(false);
    // After a close request the result is dropped, even if the write had completed. The qualified
    // call goes past this class's own reject(), which would test for a running write again.
    if (m_closeWhenStopped) {
        QDialog::reject();
        return;
    }
    written(result);
}

void ImageWriteDialog::reject()
{
    if (isProcessing()) {
        // Set before the cancel request, so that finished() finds it whenever the worker stops.
        // The dialog stays open until then.
        m_closeWhenStopped = true;
        m_runner->requestCancel();
        return;
    }
    QDialog::reject();
}
