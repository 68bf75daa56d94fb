// Every modal window the application opens goes through UserInteraction: file
// choosers, message boxes, dialogs and the wait for an external decoder. The
// window uses QtUserInteraction; tests put a scripted double in its place, so no
// test ever blocks on a modal window.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>

#include "raster/write_options.h"
#include "ui/dialog_prompts.h"

class QDialog;
class QWidget;

/// A wait the user can end early, shown while an external decoder runs.
class CancellableWait {
public:
    virtual ~CancellableWait() = default;
    /// Called about every 50 ms by the waiting code; true once the user has cancelled.
    virtual bool cancelled() = 0;
};

/// Opening files, message boxes and dialogs (DialogPrompts), choosing a file to save
/// to, and waiting for an external decoder.
class UserInteraction : public DialogPrompts {
public:
    /// Existing files to open, in the order the chooser returns them; empty when the
    /// user cancelled (also the answer of doubles that offer no such chooser).
    virtual QStringList openFileNames(const QString& title, const QString& filter)
    {
        (void)title;
        (void)filter;
        return {};
    }
    /// A file to open that may not exist yet (a new image database); empty when the user
    /// cancelled. The chooser accepts names of files that are not there. Doubles that
    /// do not tell the two choosers apart answer as openFileName.
    virtual QString openOrNewFileName(const QString& title, const QString& filter)
    {
        return openFileName(title, filter);
    }
    /// A file name to save to; empty when cancelled. `selectedFilter` comes in as the
    /// proposed filter and goes out as the one the user chose.
    virtual QString saveFileName(const QString& title, const QString& proposedName, const QString& filter,
                                 QString& selectedFilter) = 0;
    /// The Save Image File chooser: saveFileName with an Options... button that edits
    /// `options` (kept in the settings when the user says OK there). Doubles without
    /// that button answer as saveFileName.
    virtual QString saveImageFileName(const QString& title, const QString& proposedName, const QString& filter,
                                      QString& selectedFilter, WriteOptions& options)
    {
        (void)options;
        return saveFileName(title, proposedName, filter, selectedFilter);
    }
    /// Starts a cancellable wait with the given text; it ends when the object is destroyed.
    virtual std::unique_ptr<CancellableWait> beginCancellableWait(const QString& text) = 0;
};

/// The real windows, parented to `parent` (the main window).
class QtUserInteraction : public UserInteraction {
public:
    explicit QtUserInteraction(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }

    QString openFileName(const QString& title, const QString& filter) override;
    QStringList openFileNames(const QString& title, const QString& filter) override;
    QString openOrNewFileName(const QString& title, const QString& filter) override;
    QString saveFileName(const QString& title, const QString& proposedName, const QString& filter,
                         QString& selectedFilter) override;
    QString saveImageFileName(const QString& title, const QString& proposedName, const QString& filter,
                              QString& selectedFilter, WriteOptions& options) override;
    QMessageBox::StandardButton message(const QString& text, const QString& title, QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons) override;
    int runDialog(QDialog& dialog) override;
    std::unique_ptr<CancellableWait> beginCancellableWait(const QString& text) override;

private:
    QWidget* m_parent = nullptr;
};

/// Turns filter strings of the form "Description|*.a;*.b|...|" into Qt file-dialog
/// filters "Description (*.a *.b)", keeping descriptions and patterns as they are.
QStringList ConvertFilterString(const QString& pipeFilter);

/// The extension (with its dot) of the first pattern of a Qt filter such as
/// "TIFF File (*.tif) (*.tif *.tiff)"; empty when it has none.
QString FirstExtensionOfFilter(const QString& qtFilter);
