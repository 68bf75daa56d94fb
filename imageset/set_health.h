// The health of an image set: whether a new image's tiles would replace a file that is
// not one of its own earlier tiles (another image's tiles, a source image), and how the
// set file and the disk disagree (missing tile or level files, tile files of another
// size than recorded, tile-named files no record lists, the files of additions that
// were stopped, images whose sub-image count does not match their records). The check
// reads the set folder, the files the records name and the set's journal of images
// being added; it changes nothing. Removing the unlisted files goes through the safe
// deletion of tile_deletion. Any thread, on its own lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "imageset/records.h"
#include "imageset/tile_deletion.h"
#include "imageset/tile_worker.h"

/// Refuses a tiling whose files would replace anything but the image's own tiles. Two
/// sources with one base name (camera names repeat across folders) would write the
/// same names: tiles that the set records for a different image refuse the image,
/// naming both images. Then every file the job would write (tile and level files) that
/// is already on disk must be one the set lists as a tile of this very image (the same
/// `recordFileName` in `recordFilePath`: an earlier addition of it, which is replaced)
/// and that no record of the set, nor of another set file in the output folder, names
/// as an image; any other file in the way (a source image such as "quadr1c1.tif" beside
/// "quad.tif", another set's tile, a user's file) refuses the image, naming the file.
/// The job gives the grid, base name, extension and output folder. False, with
/// kInvalidArgument in `status`, before anything is written; true otherwise.
bool CheckTileNameClash(const ImageSetLists& lists, const TileJob& job, const std::string& recordFileName,
                        const std::string& recordFilePath, Status* status = nullptr);

/// The files a sub-image's record names on disk: its tile and the "_B" to "_F" levels
/// that hold pixels (a level halves the tile once more, and one with no pixels left is
/// not written), in its own folder (a relative one taken from `setFolder`, the set
/// file's folder, absolute). `named` false when the record names no tile file that can
/// be sought (not a tile file name, no folder): `tilePath` is then what it names, as
/// the set check reports it, and there are no levels.
struct SubImageFiles {
    bool named = false;
    std::string folder;  // TileFolder of the record; empty when not named
    std::string tilePath;
    std::vector<std::string> levelPaths;  // levelPaths[k - 1] is level k, factor 2^k
};
SubImageFiles SubImageFilesOf(const CIMLib& tile, const std::string& setFolder);

/// What a set check found wrong.
enum class SetProblemKind {
    MissingTile,  // a sub-image's file is not on disk
    MissingLevel,  // one of its "_B" to "_F" level files is not on disk
    SizeMismatch,  // the tile file's width or height differs from its record
    UnlistedTile,  // a tile or level file of one of the set's images, in a folder its records
                   // name, that no record (of this set or another set there) lists
    CountMismatch,  // an image's sub-image count does not match the records that follow it
    SetMoved,  // no folder the records name exists: the set was moved or renamed
    Unfinished,  // a tile, level or temporary file of an image whose addition was stopped
                 // (its program is gone) before the set listed it, by the set's journal
};

struct SetProblem {
    SetProblemKind kind = SetProblemKind::MissingTile;
    std::string path;  // the file concerned; for CountMismatch the image's file name
    std::string detail;  // what was expected and found, in words
};

/// The name used for a kind in printed and JSON output: "missing-tile" and so on.
const char* SetProblemKindName(SetProblemKind kind);

struct SetCheckResult {
    Status status;  // the set file could not be read: nothing was checked
    size_t images = 0;
    size_t subImages = 0;
    std::vector<SetProblem> problems;  // in the order of the set, unlisted files last
    bool moved = false;  // a SetMoved problem: nothing may be deleted
    // Files named like tiles in the folders the records name that neither this set nor
    // another set file there accounts for, and whose base name is not one of this set's
    // images: someone else's files. Reported, never deleted, not a fault of the set.
    std::vector<std::string> unowned;
    bool healthy() const { return status.ok() && problems.empty(); }
};

/// Compares the set file at `setPath` with the disk. Tile files are looked for in
/// each record's own folder (a relative one taken from the set file's folder);
/// unlisted tile files in those folders. A file counts as this set's orphan only when
/// it has the tile or level name of an image the set lists, with the extension of that
/// image's tiles, no record lists it (as a tile, or as an image: a source image named
/// like a tile is never one), and no other set file in its folder (or the set's own
/// folder) lists it or an image of its base name. The tiles and temporary files of an
/// image the set's journal names are Unfinished when its program is gone, or when no
/// program holds the set's lock (a killed run, a reboot); those of a program still
/// adding it are left out. A set file that is not there yet, beside a
/// journal, is an empty set.
SetCheckResult CheckImageSet(const std::string& setPath);

/// Deletes the unlisted and unfinished files a check found, each file exactly as it
/// was reported, once the set's lock is held and a second look still finds it
/// unlisted (a run that held the lock has listed its tiles by then). The journal
/// entries of stopped additions whose files are all gone are dropped. Refuses (nothing
/// deleted) when the set was found moved.
TileDeletionResult DeleteUnlistedTiles(const std::string& setPath, const SetCheckResult& check,
                                       Status* status = nullptr);

/// Removes what additions to the set that were stopped (their programs gone) left: the
/// Unfinished files of a check, and their journal entries. Nothing is looked at when
/// the journal names no such addition. The caller is about to change the set and says
/// whether it holds the set's lock (then every other program's entry is a stopped one).
TileDeletionResult RemoveAbandonedAdditions(const std::string& setPath, bool lockHeld, Status* status = nullptr);
