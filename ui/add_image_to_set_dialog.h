// The "Add Image to Image Set" dialog: previews the grid of the document's current
// image for the chosen options and, on "&Process Image", has the open set add it
// (OpenImageSet::addImage, the core's one way in for the image in hand) on a worker
// thread (TileWorkerAdapter) while it shows progress. The set writes its file once
// every tile was written; after a cancel or a failure neither a record nor a tile of
// the image stays.
//
// Threads: the dialog lives on the window's thread. The worker reads the image's
// edited bands (from a source the document keeps) and changes the open set, both left alone by the window while the
// modal dialog runs; its reports arrive here as queued signals in the worker's order. The adapter is declared last, so
// it goes first: its destructor cancels the run and waits for the worker, and a dialog can never outlive its worker's
// inputs.
#pragma once

#include <QDialog>

#include <string>

#include <atomic>

#include "imageset/open_set.h"
#include "raster/image_pixels.h"
#include "ui/tile_worker_adapter.h"

class QLabel;
class QProgressBar;
class QPushButton;
class ProcessingText;
class TilingOptions;

class AddImageToSetDialog : public QDialog {
    Q_OBJECT
public:
    /// `image` is the document's current image with its edits (read during the run, so
    /// its source must not change meanwhile: the dialog is modal); `imagePath` its path
    /// as the title shows it; `set` the open set it is added to. A refusal (an image
    /// that cannot be tiled, a tile-name clash) is shown in the status text before
    /// anything is written.
    AddImageToSetDialog(ImagePixels image, const std::string& imagePath, OpenImageSet& set, QWidget* parent = nullptr);
    ~AddImageToSetDialog() override;

    /// How long "Complete!" or "Cancelled!" stays before the dialog ends (2 seconds).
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
    void imageStarted(const ImageStartedReport& report);
    void runFinished(const FinishedReport& report, const Status& status);
    void fail(const QString& text);
    /// Shows why the run cannot start; the dialog stays as it was.
    void refuse(const QString& text);

    AddImageSettings settings() const;

    ImagePixels m_image;
    std::string m_imagePath;
    OpenImageSet& m_set;
    int32_t m_rowCount = 0;
    int32_t m_columnCount = 0;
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

    std::atomic<bool> m_cancel{false};  // read by the worker; outlives the adapter
    TileWorkerAdapter m_adapter;  // last: destroyed first, after cancelling and waiting
};
