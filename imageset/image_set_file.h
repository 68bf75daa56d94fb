// The image-set database file (".idb"): a count and one comma-separated line per
// image record, then a count and one line per sub-image record. This is the file CAD
// and field software load, and the user's only record of a set, so it is rewritten
// atomically. Any thread may call these functions on its own lists.
//
// Layout (lines end with CR LF; a reader also takes a bare LF):
//
//   N                                   "%d"
//   N image lines, nine fields:         fileName,filePath,insertionX,insertionY,
//                                       pixelSize,width,height,zoomLevels,subImageCount
//   M                                   "%d"
//   M sub-image lines, ten fields:      fileName,filePath,insertionX,insertionY,
//                                       pixelSize,width,height,zoomLevels,
//                                       basePixelScale,unitCode
//
//   doubles as world files hold them (FormatGroundValue: the fewest decimals from two
//   to ten that read back as the value: "0.50", "0.15625", "-74.02999"), integers
//   "%d", texts as they stand (no quoting, no escaping).
#pragma once

#include <string>
#include <string_view>

#include "imageset/records.h"
#include "base/status.h"

/// Message shown when a chosen database name does not end in ".idb".
inline constexpr const char* kNotAnImageSetFileMessage = "Not a TVD File";

/// The file's text for the two lists (CR LF line ends).
std::string FormatImageSetText(const ImageSetLists& lists);

/// Checks that every text field can be written: no ",", carriage return or line feed
/// (they would split the record on the next read). The message names the record.
bool CheckImageSetFields(const ImageSetLists& lists, Status* status = nullptr);

/// Writes the whole file: a temporary file in the same folder, flushed to disk, then
/// renamed over `path`, so the old file stays intact until the new one is complete.
/// A record with a field that cannot be written, or a file made read-only
/// (kSetFileReadOnlyMessage), is refused before anything is written. False, with the reason in `status`, when nothing
/// was replaced.
[[nodiscard]] bool WriteImageSetFile(const std::string& path, const ImageSetLists& lists, Status* status = nullptr);

/// Appends the records held in `text` to the lists. Lines of any length; reading
/// stops where the text ends, whatever the counts announce; a count of 0 or less, or
/// one that is not a number, reads no records of that kind.
void ParseImageSetText(std::string_view text, ImageSetLists& lists);

/// Whether `text` is an image database: a count line, that many record lines with
/// their fields, then optionally the same for sub-images. An empty text is an empty
/// set. kCorrupt naming `path` and the first fault otherwise, so that a TIFF or a
/// world file renamed ".idb", or a cut-off database, is never taken for a set.
bool CheckImageSetText(std::string_view text, const std::string& path, Status* status = nullptr);

/// How a set file is read.
enum class SetFileReading {
    /// Only a file that is an image database (CheckImageSetText) and holds every record
    /// its counts announce, its last line not cut inside a record, is taken: its lists
    /// may be written back, so a partial read would drop the records it missed. Every
    /// reader that may rewrite the set uses this.
    Whole,
    /// Whatever records can be read are taken, however the file ends: for looking at a
    /// file that is never written back (a neighbouring set whose tiles must be spared).
    Lenient,
};

/// Appends the records of the file at `path` to the lists, reading it once. False
/// (lists unchanged, reason in `status`) when the file cannot be opened or read, or in
/// the Whole reading when it is not a database or not whole (kCorrupt for a file cut
/// short, naming what it announces and holds).
bool ReadImageSetFile(const std::string& path, ImageSetLists& lists, Status* status = nullptr,
                      SetFileReading reading = SetFileReading::Whole);

/// A chosen database name with ".idb" appended when its file name has no ".".
std::string ChosenImageSetPath(const std::string& chosenPath);

/// The choose-and-read logic after the file dialog: `chosenPath` becomes
/// `lastChosenPath`; ".idb" is appended when the file name has no "."; a name that
/// does not end in ".idb" (letter case ignored) is refused without reading; otherwise
/// the file's records are appended to the lists. `lastChosenPath` holds the final
/// path in every case. True when the file was read; otherwise false with the reason in
/// `status`: kNotSupported with kNotAnImageSetFileMessage for a refused name, else the
/// reading failure (kNotFound when no file is there, a new database).
bool ReadChosenImageSetFile(const std::string& chosenPath, std::string& lastChosenPath, ImageSetLists& lists,
                            Status* status = nullptr);
