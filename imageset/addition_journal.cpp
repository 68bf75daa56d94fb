// The journal of images being added: see addition_journal.h.
#include "imageset/addition_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "base/c_format.h"
#include "imageset/set_file_lock.h"

namespace {

constexpr std::string_view kJournalFirstLine = "tilvane-adding 1";

std::string Escaped(const std::string& field)
{
    std::string out;
    for (const char c : field) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// The fields of one line; false when an escape is not one the writer makes.
bool SplitLine(std::string_view line, std::vector<std::string>& fields)
{
    fields.assign(1, std::string());
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c != '\\') {
            fields.back() += c;
        } else if (++i < line.size() && (line[i] == 't' || line[i] == 'n' || line[i] == '\\')) {
            fields.back() += line[i] == 't' ? '\t' : line[i] == 'n' ? '\n' : '\\';
        } else {
            return false;
        }
    }
    return true;
}

bool ParseEntry(std::string_view line, AdditionEntry& entry)
{
    std::vector<std::string> fields;
    if (!SplitLine(line, fields) || fields.size() != 6 || fields[1].empty() || fields[1].size() > 9 ||
        fields[2].empty() || fields[2].front() != '/' || fields[3].empty() || fields[4].empty())
        return false;
    long pid = 0;
    for (const char c : fields[1]) {
        if (c < '0' || c > '9')
            return false;
        pid = pid * 10 + (c - '0');
    }
    if (pid <= 0)
        return false;
    entry.writer.hostMark = fields[0];
    entry.writer.pid = pid;
    entry.tileFolder = fields[2];
    entry.baseName = fields[3];
    entry.extension = fields[4];
    entry.imagePath = fields[5];
    return true;
}

std::string FormatEntry(const AdditionEntry& entry)
{
    return CFormat("%s\t%ld\t%s\t%s\t%s\t%s\n", Escaped(entry.writer.hostMark).c_str(), entry.writer.pid,
                   Escaped(entry.tileFolder).c_str(), Escaped(entry.baseName).c_str(), Escaped(entry.extension).c_str(),
                   Escaped(entry.imagePath).c_str());
}

// Writes `entries` as the whole journal, or removes it when there are none.
bool WriteJournal(const std::string& setPath, const std::vector<AdditionEntry>& entries, Status* status)
{
    const std::string path = AdditionJournalPath(setPath);
    if (entries.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            Fail(status, PosixError("cannot remove " + path, errno));
            return false;
        }
        return true;
    }
    std::string text(kJournalFirstLine);
    text += '\n';
    for (const AdditionEntry& entry : entries)
        text += FormatEntry(entry);
    return WriteFileReplacing(path, text, status);
}

bool SameWriter(const TemporaryNameParts& a, const TemporaryNameParts& b)
{
    return a.hostMark == b.hostMark && a.pid == b.pid;
}

}  // namespace

std::string AdditionJournalPath(const std::string& setPath) { return SetFileTarget(setPath) + ".adding"; }

std::vector<AdditionEntry> ReadAdditionJournal(const std::string& setPath, long long* modifiedSeconds)
{
    std::vector<AdditionEntry> entries;
    const std::string path = AdditionJournalPath(setPath);
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return entries;
    struct stat info {};
    if (modifiedSeconds)
        *modifiedSeconds = ::fstat(::fileno(file.get()), &info) == 0 ? static_cast<long long>(info.st_mtime) : 0;
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        text.append(buffer, got);
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (first) {
            first = false;
            if (line != kJournalFirstLine)
                return {};  // not a journal this program wrote: nothing in it is trusted
            continue;
        }
        AdditionEntry entry;
        if (ParseEntry(line, entry))
            entries.push_back(std::move(entry));
    }
    return entries;
}

bool AdditionAbandoned(const AdditionEntry& entry, long long journalModifiedSeconds)
{
    return WriterIsGone(entry.writer, journalModifiedSeconds);
}

bool DropAdditionEntries(const std::string& setPath, const std::vector<AdditionEntry>& entries, Status* status)
{
    if (entries.empty())
        return true;
    std::vector<AdditionEntry> kept = ReadAdditionJournal(setPath);
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&entries](const AdditionEntry& entry) {
                                  return std::find(entries.begin(), entries.end(), entry) != entries.end();
                              }),
               kept.end());
    return WriteJournal(setPath, kept, status);
}

AdditionJournal::~AdditionJournal()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_entries.empty())
        return;
    m_entries.clear();
    rewrite(nullptr);
}

bool AdditionJournal::begin(const std::string& imagePath, const std::string& tileFolder, const std::string& baseName,
                            const std::string& extension, uint64_t& id, Status* status)
{
    AdditionEntry entry;
    entry.writer = ThisWriter();
    entry.tileFolder = tileFolder;
    entry.baseName = baseName;
    entry.extension = extension;
    entry.imagePath = imagePath;
    std::lock_guard<std::mutex> lock(m_mutex);
    id = m_nextId++;
    m_entries.emplace(id, std::move(entry));
    Status reason;
    if (rewrite(&reason))
        return true;
    m_entries.erase(id);
    Fail(status, StatusCode::kIoError, "cannot record the image as being added to the set (" + reason.message() + ")");
    return false;
}

void AdditionJournal::end(uint64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_entries.erase(id) > 0)
        rewrite(nullptr);
}

bool AdditionJournal::rewrite(Status* status)
{
    const TemporaryNameParts self = ThisWriter();
    std::vector<AdditionEntry> entries = ReadAdditionJournal(m_setPath);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&self](const AdditionEntry& entry) { return SameWriter(entry.writer, self); }),
                  entries.end());
    for (const auto& [id, entry] : m_entries)
        entries.push_back(entry);
    return WriteJournal(m_setPath, entries, status);
}

AdditionInProgress& AdditionInProgress::operator=(AdditionInProgress&& other) noexcept
{
    if (this != &other) {
        end();
        m_journal = other.m_journal;
        m_id = other.m_id;
        other.m_journal = nullptr;
    }
    return *this;
}

void AdditionInProgress::end()
{
    if (m_journal)
        m_journal->end(m_id);
    m_journal = nullptr;
}
