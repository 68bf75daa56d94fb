// The "Process Multiple Image Files" dialog, the batch processor: collects image
// files, then has the open set add them one after the other (OpenImageSet::addImages,
// the same call as the command line's `tile`) in one run on a worker thread through
// TileWorkerAdapter: each file is loaded, refused when its tiles would clash with
// another image's, tiled, and the set file rewritten once the image is complete, so a
// cancelled run keeps the images finished before. Files that cannot be taken are
// listed with their reason in the dialog's log, never in a message box, so an
// unattended run goes to its end.
//
// Threads: the dialog lives on the window's thread. During the run the worker alone
// touches the open set; the image reports (started, finished: copies) are posted to the
// dialog and the tile reports to the adapter, all on the window's thread's queue, so
// they arrive in the worker's order. The adapter is declared last: destroyed first, it
// cancels and waits for the worker.
#pragma once

#include <QStringList>

#include <atomic>
#include <functional>
#include <string>

#include "imageset/open_set.h"
#include "imageset/set_operations.h"
#include "ui/expanding_dialog.h"
#include "ui/tile_worker_adapter.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class ProcessingText;
class TilingOptions;

class ProcessMultipleImagesDialog : public ExpandingDialog {
    Q_OBJECT
public:
    /// The multi-file chooser of "Select &Files" (the window's replaceable interaction):
    /// given a title and the filter string ("Description|*.a;*.b|...|"), the chosen
    /// paths in order, none when cancelled.
    using FileChooser = std::function<QStringList(const QString& title, const QString& filter)>;

    /// `set` is the open set the images are added to.
    ProcessMultipleImagesDialog(FileChooser chooseFiles, OpenImageSet& set, QWidget* parent = nullptr);
    ~ProcessMultipleImagesDialog() override;

    /// The pause that shows "Complete!" or "Cancelled!" before the dialog ends (4 s).
    void setEndPause(int milliseconds) { m_endPauseMs = milliseconds; }
    /// Adds files to the list as "Select &Files" does once the chooser has answered.
    void addFiles(const QStringList& paths);
    QStringList logLines() const;
    int imagesAdded() const { return m_added; }
    int imagesSkipped() const { return m_skipped; }
    bool hasStarted() const { return m_state != State::Collecting; }

    TilingOptions* options() const { return m_options; }
    QPushButton* selectFilesButton() const { return m_selectFiles; }
    QPushButton* processButton() const { return m_process; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* exitButton() const { return m_exit; }
    QLabel* statusText() const { return m_status; }
    QLabel* summaryText() const { return m_summary; }

public slots:
    void selectFiles();
    void processImages();
    void accept() override;
    /// Cancel, Escape and the close box: a cancel request once a run has started.
    void reject() override;

private:
    enum class State { Collecting, Running, Cancelling, Ending, Done };

    void showFile(int index);
    void imageStarted(const ImageStartedReport& report);
    void tileStarted(const TileStartedReport& report);
    void imageFinished(const ImageAddition& addition);
    void runFinished(const FinishedReport& report, const Status& status);
    void endRun();
    void log(const QString& line);

    FileChooser m_chooseFiles;
    OpenImageSet& m_set;
    int m_index = 0;
    int32_t m_rowCount = 0;  // grid of the image in hand
    int32_t m_columnCount = 0;
    int m_added = 0;
    int m_skipped = 0;
    bool m_writeFailed = false;
    int m_endPauseMs = 4000;
    State m_state = State::Collecting;

    QPushButton* m_selectFiles;
    QListWidget* m_files;
    QLabel* m_fileNumber;
    QLabel* m_fileName;
    QProgressBar* m_filesProgress;
    QLabel* m_status;
    QLabel* m_currentFile;
    QLabel* m_rows;
    QLabel* m_columns;
    QLabel* m_tiles;
    QProgressBar* m_tilesProgress;
    QPlainTextEdit* m_log;
    QLabel* m_summary;
    TilingOptions* m_options;
    QPushButton* m_process;
    QPushButton* m_close;
    QPushButton* m_exit;
    ProcessingText* m_animation;

    std::atomic<bool> m_cancel{false};
    TileWorkerAdapter m_adapter;  // last: destroyed first, after cancelling and waiting
};
