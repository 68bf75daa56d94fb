// The image-set database file: formatting, atomic writing, tolerant reading and the
// name check applied to a chosen path.
#include "imageset/image_set_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/c_format.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "geo/ground_text.h"
#include "imageset/set_file_lock.h"

namespace {

// Walks the lines of a text: LF ends a line, a CR before it is dropped. A final line
// without a line end still counts; nothing after the last line end is a line.
class LineReader {
public:
    explicit LineReader(std::string_view text) : m_text(text) {}

    bool next(std::string_view& line)
    {
        if (m_position >= m_text.size())
            return false;
        const size_t end = m_text.find('\n', m_position);
        const size_t stop = end == std::string_view::npos ? m_text.size() : end;
        line = m_text.substr(m_position, stop - m_position);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        m_position = end == std::string_view::npos ? m_text.size() : end + 1;
        return true;
    }

private:
    std::string_view m_text;
    size_t m_position = 0;
};

// Takes the fields of one record line from left to right: each is the text up to the
// next ","; once the commas run out, the rest of the line, then empty texts.
class FieldReader {
public:
    explicit FieldReader(std::string_view line) : m_rest(line) {}

    std::string_view text()
    {
        const size_t comma = m_rest.find(',');
        std::string_view field = m_rest.substr(0, comma);
        m_rest = comma == std::string_view::npos ? std::string_view() : m_rest.substr(comma + 1);
        return field;
    }
    /// The rest of the line, for the last field.
    std::string_view rest()
    {
        std::string_view field = m_rest;
        m_rest = {};
        return field;
    }
    double number() { return ParseLeadingNumber(text()); }
    int32_t integer() { return ParseLeadingInteger(text()); }

private:
    std::string_view m_rest;
};

bool IsWritableField(const std::string& text) { return text.find_first_of(",\r\n") == std::string::npos; }

bool WriteAll(int fd, const std::string& bytes)
{
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// Closes a descriptor and removes the temporary file unless it was committed.
class TemporaryFile {
public:
    TemporaryFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_committed)
            ::unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }
    void commit() { m_committed = true; }

private:
    int m_fd;
    std::string m_path;
    bool m_committed = false;
};

}  // namespace

std::string FormatImageSetText(const ImageSetLists& lists)
{
    // Doubles as world files hold them: the fewest decimals from two to ten that read
    // back as the same value, so a set of two-decimal values is written as it always
    // was and a finer pixel size or a position in degrees keeps its digits.
    const auto number = [](double value) { return ',' + FormatGroundValue(value); };
    std::string text = CFormat("%d\r\n", static_cast<int>(lists.images.size()));
    for (const auto& record : lists.images) {
        const CSIMLib& r = record ? *record : CSIMLib{};
        text += r.fileName;
        text += ',';
        text += r.filePath;
        text += number(r.insertionX) + number(r.insertionY) + number(r.pixelSize);
        text += CFormat(",%d,%d,%d,%d\r\n", r.width, r.height, r.zoomLevels, r.subImageCount);
    }
    text += CFormat("%d\r\n", static_cast<int>(lists.subImages.size()));
    for (const auto& record : lists.subImages) {
        const CIMLib& r = record ? *record : CIMLib{};
        text += r.fileName;
        text += ',';
        text += r.filePath;
        text += number(r.insertionX) + number(r.insertionY) + number(r.pixelSize);
        text += CFormat(",%d,%d,%d", r.width, r.height, r.zoomLevels);
        text += number(r.basePixelScale) + CFormat(",%d\r\n", r.unitCode);
    }
    return text;
}

bool CheckImageSetFields(const ImageSetLists& lists, Status* status)
{
    for (size_t i = 0; i < lists.images.size(); ++i) {
        const auto& r = lists.images[i];
        if (r && (!IsWritableField(r->fileName) || !IsWritableField(r->filePath))) {
            Fail(status, StatusCode::kInvalidArgument,
                 CFormat("image %zu (%s in %s): a file name or folder containing \",\" or a line break "
                         "cannot be stored in an image set file",
                         i + 1, r->fileName.c_str(), r->filePath.c_str()));
            return false;
        }
    }
    for (size_t i = 0; i < lists.subImages.size(); ++i) {
        const auto& r = lists.subImages[i];
        if (r && (!IsWritableField(r->fileName) || !IsWritableField(r->filePath))) {
            Fail(status, StatusCode::kInvalidArgument,
                 CFormat("sub-image %zu (%s in %s): a file name or folder containing \",\" or a line "
                         "break cannot be stored in an image set file",
                         i + 1, r->fileName.c_str(), r->filePath.c_str()));
            return false;
        }
    }
    return true;
}

bool WriteImageSetFile(const std::string& givenPath, const ImageSetLists& lists, Status* status)
{
    if (!CheckImageSetFields(lists, status))
        return false;
    const std::string text = FormatImageSetText(lists);

    // A file the user made read-only is left as it is: the rename below would
    // replace it regardless of its permissions.
    if (!CheckSetFileWritable(givenPath, status))
        return false;
    // A set file reached through a link is rewritten where it really lies: renaming
    // over the link would replace the link and leave the real file behind.
    const std::string path = SetFileTarget(givenPath);

    // The temporary file lives in the target's folder so that the rename stays within
    // one file system and replaces the old file in one step.
    const std::string temporaryPath = TemporaryPathBeside(path);
    const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        Fail(status, PosixError(CFormat("cannot write the image set file %s", path.c_str()), errno));
        return false;
    }
    TemporaryFile temporary(fd, temporaryPath);
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777);
    if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
        Fail(status, PosixError(CFormat("cannot write the image set file %s", path.c_str()), errno));
        return false;
    }
    if (!temporary.close()) {
        Fail(status, PosixError(CFormat("cannot write the image set file %s", path.c_str()), errno));
        return false;
    }
    if (::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        Fail(status, PosixError(CFormat("cannot replace the image set file %s", path.c_str()), errno));
        return false;
    }
    temporary.commit();
    // Make the rename itself durable; a failure here leaves a complete file either way.
    const std::string directory = DirectoryOf(path);
    const int directoryFd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        ::fsync(directoryFd);
        ::close(directoryFd);
    }
    return true;
}

void ParseImageSetText(std::string_view text, ImageSetLists& lists)
{
    LineReader lines(text);
    std::string_view line;
    if (!lines.next(line))
        return;
    const int32_t imageCount = ParseLeadingInteger(line);
    for (int32_t i = 0; i < imageCount; ++i) {
        if (!lines.next(line))
            return;
        FieldReader fields(line);
        auto record = std::make_shared<CSIMLib>();
        record->fileName = fields.text();
        record->filePath = fields.text();
        record->insertionX = fields.number();
        record->insertionY = fields.number();
        record->pixelSize = fields.number();
        record->width = fields.integer();
        record->height = fields.integer();
        record->zoomLevels = fields.integer();
        record->subImageCount = ParseLeadingInteger(fields.rest());
        lists.images.push_back(std::move(record));
    }
    if (!lines.next(line))
        return;
    const int32_t subImageCount = ParseLeadingInteger(line);
    for (int32_t i = 0; i < subImageCount; ++i) {
        if (!lines.next(line))
            return;
        FieldReader fields(line);
        auto record = std::make_shared<CIMLib>();
        record->fileName = fields.text();
        record->filePath = fields.text();
        record->insertionX = fields.number();
        record->insertionY = fields.number();
        record->pixelSize = fields.number();
        record->width = fields.integer();
        record->height = fields.integer();
        record->zoomLevels = fields.integer();
        record->basePixelScale = fields.number();
        record->unitCode = ParseLeadingInteger(fields.rest());
        lists.subImages.push_back(std::move(record));
    }
}

namespace {

/// A count line: optional blanks, then decimal digits, then optional blanks.
bool IsCountLine(std::string_view line)
{
    size_t begin = line.find_first_not_of(" \t");
    size_t end = line.find_last_not_of(" \t");
    if (begin == std::string_view::npos)
        return false;
    for (size_t i = begin; i <= end; ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    return end - begin < 9;
}

size_t CountCommas(std::string_view line) { return static_cast<size_t>(std::count(line.begin(), line.end(), ',')); }

}  // namespace

bool CheckImageSetText(std::string_view text, const std::string& path, Status* status)
{
    const auto refuse = [&](const char* why) {
        Fail(status, StatusCode::kCorrupt, CFormat("%s is not a readable image database: %s", path.c_str(), why));
        return false;
    };
    // An empty file is an empty set.
    if (text.empty())
        return true;
    if (text.find('\0') != std::string_view::npos)
        return refuse("it holds binary data");
    LineReader lines(text);
    std::string_view line;
    // Two sections: image records with at least eight commas, sub-image records with nine.
    const size_t minimumCommas[2] = {8, 9};
    const char* const missing[2] = {"image records are missing", "sub-image records are missing"};
    for (int section = 0; section < 2; ++section) {
        if (!lines.next(line))
            return section == 1 ? true : refuse("the image count is missing");
        if (!IsCountLine(line))
            return refuse(section == 0 ? "the first line is not an image count"
                                       : "the sub-image count is not a number");
        const int32_t count = ParseLeadingInteger(line);
        for (int32_t i = 0; i < count; ++i) {
            if (!lines.next(line))
                return refuse(missing[section]);
            if (CountCommas(line) < minimumCommas[section])
                return refuse(CFormat("record line %d has too few fields", static_cast<int>(i) + 1).c_str());
        }
    }
    return true;
}

bool ReadImageSetFile(const std::string& path, ImageSetLists& lists, Status* status, SetFileReading reading)
{
    // stdio, not a stream: reading a folder given as a set file must fail with a
    // status, and libstdc++'s stream buffer throws on such a read error.
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        Fail(status, PosixError(CFormat("cannot open the image set file %s", path.c_str()), errno));
        return false;
    }
    std::string text;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        text.append(buffer, got);
    if (std::ferror(file.get())) {
        Fail(status, PosixError(CFormat("cannot read the image set file %s", path.c_str()), errno));
        return false;
    }
    if (reading == SetFileReading::Lenient) {
        ParseImageSetText(text, lists);
        return true;
    }
    if (!CheckImageSetText(text, path, status))
        return false;
    ImageSetLists read;
    ParseImageSetText(text, read);
    // Every announced record has its line (the check says so); a file that stops inside
    // the last record line, before its last field, was still cut short even when the
    // shortened record parses. (A complete last line without its line end, as a text
    // editor may leave it, is taken.)
    if (!text.empty() && text.back() != '\n') {
        const size_t lineStart = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
        const size_t commas = CountCommas(std::string_view(text).substr(lineStart));
        const size_t expected = read.subImages.empty() ? 8 : 9;
        if (commas > 0 && commas != expected) {
            Fail(status, StatusCode::kCorrupt,
                 CFormat("the image set file %s is incomplete: its last record is cut short", path.c_str()));
            return false;
        }
    }
    lists.images.insert(lists.images.end(), read.images.begin(), read.images.end());
    lists.subImages.insert(lists.subImages.end(), read.subImages.begin(), read.subImages.end());
    return true;
}

std::string ChosenImageSetPath(const std::string& chosenPath)
{
    // Only the file name decides whether an extension is present: a dot in a folder
    // name ("/home/me/.sets/north") must not stop ".idb" from being appended.
    if (FileNameOf(chosenPath).find('.') == std::string::npos)
        return chosenPath + ".idb";
    return chosenPath;
}

bool ReadChosenImageSetFile(const std::string& chosenPath, std::string& lastChosenPath, ImageSetLists& lists,
                            Status* status)
{
    lastChosenPath = ChosenImageSetPath(chosenPath);
    if (!EndsWithNoCase(lastChosenPath, ".idb")) {
        Fail(status, StatusCode::kNotSupported, kNotAnImageSetFileMessage);
        return false;
    }
    Status read;
    ReadImageSetFile(lastChosenPath, lists, &read);
    Fail(status, read);
    return read.ok();
}
