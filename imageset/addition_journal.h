// The journal of the images being added to a set: a small text file beside the set
// file, "<set file>.adding", that names each image whose tiles are being written and
// that the set file does not list yet. An entry is written before the image's first
// tile and removed once the set file lists the image or its tiles are gone again. A
// program killed in between leaves its entries behind: the set check then knows whose
// tiles (and whose temporary files) those are, reports them as the set's own unfinished
// work, and removes them; the next addition to the set removes them first.
//
// Layout: one entry a line, LF line ends, fields separated by a tab; a tab, a line feed
// or a backslash inside a field is written "\t", "\n" or "\\".
//
//   tilvane-adding 1                    first line: what the file is, and its version
//   host mark                           TemporaryHostMark() of the adding program
//   process id                          decimal
//   tile folder                         absolute folder the tiles are written to
//   base name                           the start of every tile name of the image
//   extension                           of its tiles: ".jpg", ".tif" or ".bmp"
//   image path                          the image file, for messages
//
// The file is rewritten whole (by a rename) on every change, under the set file's
// lock, which every addition holds; an entry of another program is kept as it stands.
// A line that does not read is skipped. When no entry is left the file is removed.
//
// Threads: an AdditionJournal may be used by several threads at once (images tiled
// side by side); the free functions on their own values from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/status.h"

/// One image being added.
struct AdditionEntry {
    TemporaryNameParts writer;  // the program adding it
    std::string tileFolder;
    std::string baseName;
    std::string extension;
    std::string imagePath;
    bool operator==(const AdditionEntry& other) const
    {
        return writer.hostMark == other.writer.hostMark && writer.pid == other.writer.pid &&
               tileFolder == other.tileFolder && baseName == other.baseName && extension == other.extension &&
               imagePath == other.imagePath;
    }
};

/// The journal's path for the set file at `setPath`: beside the file a link leads to.
std::string AdditionJournalPath(const std::string& setPath);

/// The entries of the journal of the set at `setPath`, in file order; none when there
/// is no journal. `modifiedSeconds`, when given, gets when the file last changed (the
/// age by which an entry of another machine is judged).
std::vector<AdditionEntry> ReadAdditionJournal(const std::string& setPath, long long* modifiedSeconds = nullptr);

/// Whether the program that wrote `entry` is gone (WriterIsGone): its image will never
/// be listed, and what it left is the set's to remove.
bool AdditionAbandoned(const AdditionEntry& entry, long long journalModifiedSeconds);

/// Removes `entries` from the journal (those another program wrote, once their files
/// are gone); the file goes when nothing is left.
bool DropAdditionEntries(const std::string& setPath, const std::vector<AdditionEntry>& entries,
                         Status* status = nullptr);

/// This program's entries in the journal of one set.
class AdditionJournal {
public:
    explicit AdditionJournal(std::string setPath) : m_setPath(std::move(setPath)) {}
    /// Entries still held are removed: the program's images are all listed or gone.
    ~AdditionJournal();
    AdditionJournal(const AdditionJournal&) = delete;
    AdditionJournal& operator=(const AdditionJournal&) = delete;

    /// Records that the image at `imagePath` is being added, its tiles named from
    /// `baseName` with `extension` in `tileFolder`. False, with the reason, when the
    /// journal cannot be written: no tile may be written then.
    bool begin(const std::string& imagePath, const std::string& tileFolder, const std::string& baseName,
               const std::string& extension, uint64_t& id, Status* status = nullptr);
    /// The image `id` is listed by the set file, or its tiles are gone: its entry goes.
    void end(uint64_t id);

private:
    // Writes the file: the entries of other programs as they stand, then ours.
    bool rewrite(Status* status);

    const std::string m_setPath;
    std::mutex m_mutex;
    std::map<uint64_t, AdditionEntry> m_entries;  // guarded by m_mutex
    uint64_t m_nextId = 1;  // guarded by m_mutex
};

/// An entry of an AdditionJournal that ends when it goes (or with end()).
class AdditionInProgress {
public:
    AdditionInProgress() = default;
    AdditionInProgress(AdditionJournal& journal, uint64_t id) : m_journal(&journal), m_id(id) {}
    ~AdditionInProgress() { end(); }
    AdditionInProgress(AdditionInProgress&& other) noexcept : m_journal(other.m_journal), m_id(other.m_id)
    {
        other.m_journal = nullptr;
    }
    AdditionInProgress& operator=(AdditionInProgress&& other) noexcept;
    AdditionInProgress(const AdditionInProgress&) = delete;
    AdditionInProgress& operator=(const AdditionInProgress&) = delete;

    void end();

private:
    AdditionJournal* m_journal = nullptr;
    uint64_t m_id = 0;
};
