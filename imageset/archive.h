// The document archive: the two record lists in a binary form of our own, used when
// the document itself is saved or loaded (Ctrl+S, a file named on the command line).
// The image-set commands use the ".idb" file instead.
//
// Framing, all numbers little-endian:
//
//   magic        4 bytes   "TVDA"
//   version      u32       1
//   list         twice: the sub-image list, then the image list
//     count      u32
//     record     count times:
//       tag      u16 length + class name ("CIMLib" / "CSIMLib"), u16 schema (1)
//       body     the fields below
//
//   text         u32 length + bytes
//   CIMLib body  fileName, filePath, extraText (texts); insertionX, insertionY,
//                pixelSize (8-byte doubles); zoomLevels (i32); width, height (i32 each,
//                one 8-byte block). basePixelScale and unitCode are not stored.
//   CSIMLib body fileName, filePath, extraText (texts); insertionX, insertionY,
//                pixelSize (doubles); width, height (one 8-byte block);
//                subImageCount, zoomLevels (i32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imageset/records.h"
#include "base/status.h"

/// The extension of archive files. Their own, so that saving an archive can never take
/// the name of an image or of an image set's ".idb" file.
inline constexpr char kArchiveExtension[] = ".tvd";

/// Archive bytes of the two lists.
std::vector<uint8_t> SerializeImageSet(const ImageSetLists& lists);
/// Replaces the lists with those held in an archive. A damaged or truncated archive
/// is refused (false, reason in `status`) and leaves the lists unchanged; every
/// length and count is checked against the bytes that remain before it is used.
bool DeserializeImageSet(const uint8_t* bytes, size_t size, ImageSetLists& lists, Status* status = nullptr);

/// File forms of the two functions above.
bool WriteImageSetArchive(const std::string& path, const ImageSetLists& lists, Status* status = nullptr);
bool ReadImageSetArchive(const std::string& path, ImageSetLists& lists, Status* status = nullptr);
