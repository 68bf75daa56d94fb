// The texts that the window shows in more than one place, each written once here.
// They are marked for translation in the "WindowText" context; WindowText() gives
// the translation of one of them, or of a message constant of the core (such as
// kUnsupportedTypeMessage), which the window shows through the same context.
// Texts used in one place only stay beside their use, inside tr().
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <string>

namespace WindowTexts {

inline constexpr char kContext[] = "WindowText";

/// Title of message boxes and waits, and the end of the main window's title.
inline constexpr const char* kApplicationTitle = QT_TRANSLATE_NOOP("WindowText", "Tilvane");
/// Pane 0 of the status bar when no prompt is shown.
inline constexpr const char* kReady = QT_TRANSLATE_NOOP("WindowText", "Ready");
/// The document's title before anything is opened.
inline constexpr const char* kUntitled = QT_TRANSLATE_NOOP("WindowText", "Untitled");
/// Titles of the file choosers.
inline constexpr const char* kOpenTitle = QT_TRANSLATE_NOOP("WindowText", "Open");
inline constexpr const char* kSaveAsTitle = QT_TRANSLATE_NOOP("WindowText", "Save As");
/// Button captions.
inline constexpr const char* kOk = QT_TRANSLATE_NOOP("WindowText", "OK");
inline constexpr const char* kCancel = QT_TRANSLATE_NOOP("WindowText", "Cancel");
/// The File menu entry and the start-up prompt's title.
inline constexpr const char* kOpenImageDatabase = QT_TRANSLATE_NOOP("WindowText", "Open Image Database");
/// The Tools menu entry's tooltip and the dialog's title.
inline constexpr const char* kImageBrightness = QT_TRANSLATE_NOOP("WindowText", "Image Brightness");
/// A file that could not be loaded; %1 is the core's reason.
inline constexpr const char* kImageNotLoaded = QT_TRANSLATE_NOOP("WindowText", "The image could not be loaded: %1");
/// A JPEG 2000 image opened without a world file beside its converted copy.
inline constexpr const char* kJpeg2000NoGeoReference = QT_TRANSLATE_NOOP("WindowText", "Georefence file not found.");

/// A world file that could not be written (the editor, reference points, crop, change resolution).
inline constexpr const char* kUnableToCreateWorldFile = QT_TRANSLATE_NOOP("WindowText", "Unable to Create World File");
/// The status of Change Resolution and the progress text of processors once their image is written.
inline constexpr const char* kComplete = QT_TRANSLATE_NOOP("WindowText", "Complete!");
/// Check boxes of the Change Resolution and Clip Selection Information dialogs.
inline constexpr const char* kCreateWorldFile = QT_TRANSLATE_NOOP("WindowText", "Create World File");
inline constexpr const char* kOpenImageAfterProcessing = QT_TRANSLATE_NOOP("WindowText", "Open Image After Processing");
/// The question before a world file is written: the World File Editor's OK, and Apply of
/// Geo-reference by Control Points over a world file that is there already.
inline constexpr const char* kSaveWorldFile = QT_TRANSLATE_NOOP("WindowText", "Save World File");
/// Tools menu entries and the titles of the tools they open.
inline constexpr const char* kGeoReferenceByControlPoints =
    QT_TRANSLATE_NOOP("WindowText", "Geo-reference by Control Points");
inline constexpr const char* kMeasure = QT_TRANSLATE_NOOP("WindowText", "Measure");
inline constexpr const char* kGoToCoordinate = QT_TRANSLATE_NOOP("WindowText", "Go to Coordinate");
/// Prompts of Geo-reference by User Points in status pane 0.
inline constexpr const char* kSelectFirstReferencePoint =
    QT_TRANSLATE_NOOP("WindowText", "Select first reference point.");
inline constexpr const char* kReadyWithStop = QT_TRANSLATE_NOOP("WindowText", "Ready.");

}  // namespace WindowTexts

/// The translation of `text`: one of the WindowTexts or a message constant of the core.
inline QString WindowText(const char* text) { return QCoreApplication::translate(WindowTexts::kContext, text); }

/// A path as the user reads it: with the platform's own separators.
inline QString ShownPath(const std::string& path) { return QDir::toNativeSeparators(QString::fromStdString(path)); }
inline QString ShownPath(const QString& path) { return QDir::toNativeSeparators(path); }
