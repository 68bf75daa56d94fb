// The "Add Image to Image Set" dialog: previews the grid of the document's current
// image for the chosen options and, on "&Process Image", cuts it into the set's folder
// on a worker thread (TileWorkerAdapter) while it shows progress. It works on a copy of
// the set's lists that holds the document's own records; the document takes that copy
// back only when the dialog ends with OK, after every tile was written.
//
// Threads: the dialog lives on the window's thread. The worker reads the job and the
// source image, both fixed while it runs; its reports arrive here as queued signals in
// the worker's order. The records are built here, on the window's thread. The adapter
// is declared after the job and the image, so it goes first: its destructor cancels the
// run and waits for the worker, and a dialog can never outlive its worker's inputs.
#pragma once

#include <QDialog>

#include <string>

#include "imageset/records.h"
#include "imageset/tile_worker.h"
#include "ui/tile_worker_adapter.h"

class QLabel;
class QProgressBar;
class QPushButton;
class CRasterImage;
class ProcessingText;
class TilingOptions;

class AddImageToSetDialog : public QDialog {
    Q_OBJECT
public:
    /// `image` is the document's current image (read during the run, so it must not
    /// change meanwhile: the dialog is modal); `imagePath` its path as the title shows
    /// it; `outputFolder` the set's folder; `document` the set's lists. A refusal (an
    /// image that cannot be tiled, a tile-name clash) is shown in the status text.
    AddImageToSetDialog(const CRasterImage& image, const std::string& imagePath, const std::string& outputFolder,
                        const ImageSetLists& document, QWidget* parent = nullptr);
    ~AddImageToSetDialog() override;

    /// The working copy: the document's records and, after a complete run, the new ones.
    const ImageSetLists& lists() const { return m_lists; }
    /// The pause that shows "Complete!" or "Cancelled!" before the dialog ends (2 s).
    void setEndPause(int milliseconds) { m_endPauseMs = milliseconds; }
    bool isRunning() const { return m_state == State::Running || m_state == State::Cancelling; }

    TilingOptions* options() const { return m_options; }
    QPushButton* processButton() const { return m_process; }
    QPushButton* exitButton() const { return m_exit; }
    QLabel* statusText() const { return m_status; }
    QLabel* rowsText() const { return m_rows; }
    QLabel* columnsText() const { return m_columns; }
    QLabel* tilesText() const { return m_tiles; }

public slots:
    void processImage();
    /// Cancel, Escape and the close box: a cancel request while a run goes, otherwise
    /// the end of the dialog.
    void reject() override;

private:
    enum class State { Idle, Running, Cancelling, Ending, Failed };

    void showGridPreview();
    void tileStarted(const TileStartedReport& report);
    void tileWritten(const TileWrittenReport& report);
    void runFinished(const FinishedReport& report, const Status& status);
    void fail(const QString& text);
    /// Shows why the run cannot start; the dialog stays as it was.
    void refuse(const QString& text);

    const CRasterImage& m_image;
    std::string m_fileName;    // the image's file name as its path gives it
    std::string m_imageFolder;
    std::string m_baseName;    // the file name up to its first "."
    std::string m_outputFolder;
    ImageSetLists m_lists;
    size_t m_imagesBefore = 0;
    size_t m_subImagesBefore = 0;
    int m_endPauseMs = 2000;
    State m_state = State::Idle;
    QString m_firstWriteError;

    QLabel* m_width;
    QLabel* m_height;
    QLabel* m_rows;
    QLabel* m_columns;
    QLabel* m_tiles;
    QProgressBar* m_progress;
    QLabel* m_status;
    TilingOptions* m_options;
    QPushButton* m_process;
    QPushButton* m_exit;
    ProcessingText* m_animation;

    TileJob m_job;
    TileWorkerAdapter m_adapter;  // last: destroyed first, after cancelling and waiting
};
