// The steps the Change Resolution and Clip Selection Information dialogs share around
// the file they write: choosing its name, refusing a name of a type that is not
// written, running the write on a worker thread, and wording its outcome. Window thread.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

#include "geo/image_operations.h"
#include "raster/image_format.h"
#include "raster/image_pixels.h"

class QProgressBar;
class QWidget;
class ImageJobRunner;
class DialogPrompts;

/// `suffix` inserted before the last "." of the file name ("ortho.tif" + "_SS1" gives
/// "ortho_SS1.tif"), or appended when the file name has none; folders are left alone.
std::string InsertBeforeExtension(const std::string& path, const std::string& suffix);

/// Asks the user for the file to write, proposing a name; empty when cancelled. The
/// window gives one that shows the Save Image File chooser.
using OutputChooser = std::function<std::string(const std::string& proposed)>;

/// Shows why `path` cannot be written (a GIF, another or no extension) with the stop
/// icon and returns true; false, with nothing shown, for a JPEG, BMP or TIFF name.
bool RefuseUnwritableOutput(DialogPrompts& interaction, const std::string& path);

/// Asks before an existing `path` is replaced, naming it, and saying so when it is the
/// file the open image was read from (`sourcePath`). True when nothing is there or the
/// user answered Yes.
bool ConfirmReplacingFile(DialogPrompts& interaction, const std::string& path, const std::string& sourcePath);

/// After a write: an image that could not be written gets its reason in a message;
/// an image written without the world file asked for gets "Unable to Create World
/// File". A stopped run shows nothing. True when the image was written.
bool ReportImageOutput(DialogPrompts& interaction, const ConvertImageResult& result, bool worldFileAsked);

/// Writes `output` from the edited bands of `pixels` (WriteConvertedBands), on the
/// calling thread, which may be a worker; `hasGeoReference` says whether `pixels.geo`
/// places the image.
ConvertImageResult WriteImagePixels(const ImagePixels& pixels, bool hasGeoReference, const ImageOutput& output,
                                    const RowProgress& progress = {});

/// A dialog that writes an image on a worker thread (ImageJobRunner) with a progress
/// bar. Close/Cancel/Escape during the write stops it; the dialog then ends with
/// Cancel once the worker has removed its unfinished file.
class ImageWriteDialog : public QDialog {
    Q_OBJECT
public:
    /// A write is running on the worker thread.
    bool isProcessing() const;

public slots:
    void reject() override;

protected:
    ImageWriteDialog(DialogPrompts& interaction, QWidget* parent);

    /// Runs `job` (a WriteImagePixels call) with `progress` counting `rows`; false
    /// when no worker could be started.
    bool startWriting(std::function<ConvertImageResult(const RowProgress&)> job, int rows, QProgressBar* progress);
    /// The job's result, unless the dialog was closed meanwhile.
    virtual void written(const ConvertImageResult& result) = 0;
    /// Disables (or enables again) what must not change while the image is written.
    virtual void setBusy(bool busy) = 0;

    DialogPrompts& m_interaction;

private:
    void finished(const ConvertImageResult& result);

    ImageJobRunner* m_runner = nullptr;
    bool m_closeWhenStopped = false;
};
