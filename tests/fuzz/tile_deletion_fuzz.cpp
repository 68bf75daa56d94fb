// Fuzz target: deletion planning for removed sub-images. Lines of the input are the set
// file's folder, then file name and folder of each removed record. Property: nothing
// outside the record's own tile-form names in its own folder is ever chosen; the planner
// does not touch the disk, so any input is safe to plan.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "imageset/tile_deletion.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        lines.emplace_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> lines = Lines(std::string_view(reinterpret_cast<const char*>(data), size));
    // The set's folder is always absolute: the operations make the set path so.
    const std::string setFolder = lines[0].empty() || lines[0].front() != kPathSeparator ? "/" + lines[0] : lines[0];
    std::vector<CIMLib> removed;
    for (size_t i = 1; i + 1 < lines.size(); i += 2) {
        CIMLib record;
        record.fileName = lines[i];
        record.filePath = lines[i + 1];
        removed.push_back(record);
    }

    const TileDeletionPlan plan = PlanTileDeletion(removed, setFolder);
    Require(plan.candidates.size() + plan.refused.size() == removed.size());
    size_t next = 0;
    for (const CIMLib& record : removed) {
        const std::vector<std::string> names = TileFileNames(record.fileName);
        const std::string folder = TileFolder(record.filePath, setFolder);
        if (names.empty() || folder.empty())
            continue;  // refused: nothing chosen for it
        Require(next < plan.candidates.size());
        const TileDeletionCandidates& chosen = plan.candidates[next++];
        Require(chosen.folder == folder);
        Require(chosen.names == names);
        // The folder is in its one spelling: taking it again changes nothing.
        Require(TileFolder(chosen.folder, setFolder) == chosen.folder);
        Require(chosen.folder.find('\0') == std::string::npos);
        const std::string stem = record.fileName.substr(0, record.fileName.rfind('.'));
        for (const std::string& name : chosen.names) {
            // A plain name within the folder: no separator, no way up, nothing hidden.
            Require(!name.empty() && name.front() != '.');
            Require(name.find(kPathSeparator) == std::string::npos && name.find('\\') == std::string::npos);
            Require(name.find("..") == std::string::npos && name.find('\0') == std::string::npos);
            Require(name.compare(0, stem.size(), stem) == 0);
            Require(DirectoryOf(JoinPath(chosen.folder, name)) == chosen.folder ||
                    chosen.folder == std::string(1, kPathSeparator));
        }
        Require(chosen.names.front() == record.fileName);
    }
    Require(next == plan.candidates.size());
    return 0;
}
