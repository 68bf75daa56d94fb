// The document archive: explicit little-endian framing, written and read field by
// field, with every length checked against the bytes that remain.
#include "imageset/archive.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/c_format.h"
#include "base/coding.h"

namespace {

constexpr char kMagic[4] = {'T', 'V', 'D', 'A'};
constexpr uint32_t kVersion = 1;
constexpr uint16_t kSchema = 1;
// The names are stored in every record, so changing one makes existing archives unreadable. The 6
// in kMinimumRecordBytes is the length of this one, the shorter of the two.
constexpr const char* kSubImageClass = "CIMLib";
constexpr const char* kImageClass = "CSIMLib";

// Smallest encoded record: tag (2 + 6 + 2), three empty texts (12), three doubles
// (24), three integers (12). Used to refuse counts the remaining bytes cannot hold.
constexpr size_t kMinimumRecordBytes = 2 + 6 + 2 + 12 + 24 + 12;

class Writer {
public:
    void bytes(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        m_out.insert(m_out.end(), p, p + size);
    }
    void u16(uint16_t v)
    {
        uint8_t b[2];
        EncodeFixed16(b, v);
        bytes(b, 2);
    }
    void u32(uint32_t v)
    {
        uint8_t b[4];
        EncodeFixed32(b, v);
        bytes(b, 4);
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    // The bit pattern is copied, not converted, so doubles come back exactly. The low word goes
    // first, which makes the eight bytes one little-endian number that Reader::f64 rebuilds.
    void f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(static_cast<uint32_t>(bits));
        u32(static_cast<uint32_t>(bits >> 32));
    }
    void text(const std::string& s)
    {
        u32(static_cast<uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    void tag(const char* className)
    {
        const size_t length = std::strlen(className);
        u16(static_cast<uint16_t>(length));
        bytes(className, length);
        u16(kSchema);
    }
    std::vector<uint8_t> take() { return std::move(m_out); }

private:
    std::vector<uint8_t> m_out;
};

// Reads from a byte range; the first failure sticks and every later read fails, so
// a caller may read a whole record and check once.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // Cannot wrap below zero, because each method compares a size with this value before it
    // advances m_position.
    size_t remaining() const { return m_size - m_position; }
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    // Later calls change nothing, so the message names the first cause and the position at that
    // moment. A text that is too long is reported just past its length field.
    void fail(std::string message)
    {
        if (m_ok) {
            m_ok = false;
            m_error = CFormat("damaged archive at byte %zu: %s", m_position, message.c_str());
        }
    }

    bool bytes(void* out, size_t size)
    {
        if (!m_ok)
            return false;
        if (size > remaining()) {
            fail(CFormat("%zu bytes needed, %zu left", size, remaining()));
            return false;
        }
        // An empty range may come with a null pointer, which memcpy does not allow even for zero
        // bytes.
        if (size)
            std::memcpy(out, m_data + m_position, size);
        m_position += size;
        return true;
    }
    uint16_t u16()
    {
        // Zeroed because bytes() writes nothing on failure; the caller then gets 0 instead of
        // indeterminate data.
        uint8_t b[2] = {};
        bytes(b, 2);
        return DecodeFixed16(b);
    }
    uint32_t u32()
    {
        uint8_t b[4] = {};
        bytes(b, 4);
        return DecodeFixed32(b);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    double f64()
    {
        // Separate statements fix the order of the two reads; as operands of one expression they
        // could run in either order.
        const uint64_t low = u32();
        const uint64_t high = u32();
        const uint64_t bits = low | high << 32;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::string text()
    {
        const uint32_t length = u32();
        if (!m_ok)
            return {};
        // Checked before the string is built, so a damaged length such as 0xfffffff0 cannot
        // trigger a huge allocation.
        if (length > remaining()) {
            fail(CFormat("text of %u bytes, %zu left", length, remaining()));
            return {};
        }
        std::string s(reinterpret_cast<const char*>(m_data + m_position), length);
        m_position += length;
        return s;
    }
    void tag(const char* expectedClass)
    {
        const uint16_t length = u16();
        if (!m_ok)
            return;
        if (length > remaining()) {
            fail(CFormat("class name of %u bytes, %zu left", length, remaining()));
            return;
        }
        const std::string name(reinterpret_cast<const char*>(m_data + m_position), length);
        m_position += length;
        if (name != expectedClass) {
            fail(CFormat("record of class \"%s\" where %s was expected", name.c_str(), expectedClass));
            return;
        }
        const uint16_t schema = u16();
        if (m_ok && schema != kSchema)
            fail(CFormat("%s schema %u, only %u is known", expectedClass, schema, kSchema));
    }
    // A count of records, refused when the remaining bytes cannot hold that many.
    uint32_t count()
    {
        const uint32_t n = u32();
        // Dividing avoids the overflow that n times the record size could cause. With 100 bytes
        // left, 100 / 58 is 1, so a count of 2 is refused. An image record takes at least 63
        // bytes, so the shared bound is looser there but never turns away a valid list.
        if (m_ok && n > remaining() / kMinimumRecordBytes) {
            fail(CFormat("%u records announced, only %zu bytes left", n, remaining()));
            return 0;
        }
        return m_ok ? n : 0;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
    bool m_ok = true;
    std::string m_error;
};

// The fields carry no labels, so this order must match ReadSubImage exactly. basePixelScale and
// unitCode are left out; DeserializeImageSet fills them in.
void WriteSubImage(Writer& out, const CIMLib& r)
{
    out.tag(kSubImageClass);
    out.text(r.fileName);
    out.text(r.filePath);
    out.text(r.extraText);
    out.f64(r.insertionX);
    out.f64(r.insertionY);
    out.f64(r.pixelSize);
    out.i32(r.zoomLevels);
    out.i32(r.width);
    out.i32(r.height);
}

// The integer order differs from the sub-image record: zoomLevels comes last here, but before
// width there. Swapping two on one side only would still parse and silently exchange their values.
void WriteImage(Writer& out, const CSIMLib& r)
{
    out.tag(kImageClass);
    out.text(r.fileName);
    out.text(r.filePath);
    out.text(r.extraText);
    out.f64(r.insertionX);
    out.f64(r.insertionY);
    out.f64(r.pixelSize);
    out.i32(r.width);
    out.i32(r.height);
    out.i32(r.subImageCount);
    out.i32(r.zoomLevels);
}

// Does no checking between fields: after a failure the rest become empty texts and zeros, and the
// caller tests in.ok() and discards the record.
void ReadSubImage(Reader& in, CIMLib& r)
{
    in.tag(kSubImageClass);
    r.fileName = in.text();
    r.filePath = in.text();
    r.extraText = in.text();
    r.insertionX = in.f64();
    r.insertionY = in.f64();
    r.pixelSize = in.f64();
    r.zoomLevels = in.i32();
    r.width = in.i32();
    r.height = in.i32();
}

void ReadImage(Reader& in, CSIMLib& r)
{
    in.tag(kImageClass);
    r.fileName = in.text();
    r.filePath = in.text();
    r.extraText = in.text();
    r.insertionX = in.f64();
    r.insertionY = in.f64();
    r.pixelSize = in.f64();
    r.width = in.i32();
    r.height = in.i32();
    r.subImageCount = in.i32();
    r.zoomLevels = in.i32();
}

}  // namespace

std::vector<uint8_t> SerializeImageSet(const ImageSetLists& lists)
{
    Writer out;
    out.bytes(kMagic, sizeof kMagic);
    out.u32(kVersion);
    out.u32(static_cast<uint32_t>(lists.subImages.size()));
    // A null entry is written as a default record, since skipping it would make the count just
    // written too high.
    for (const auto& r : lists.subImages)
        WriteSubImage(out, r ? *r : CIMLib{});
    out.u32(static_cast<uint32_t>(lists.images.size()));
    for (const auto& r : lists.images)
        WriteImage(out, r ? *r : CSIMLib{});
    return out.take();
}

bool DeserializeImageSet(const uint8_t* bytes, size_t size, ImageSetLists& lists, Status* status)
{
    // A null pointer is treated as an empty range whatever the size, so it fails at the magic
    // check.
    Reader in(bytes, bytes ? size : 0);
    char magic[4] = {};
    if (!in.bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) {
        Fail(status, StatusCode::kCorrupt, "not an image set archive");
        return false;
    }
    const uint32_t version = in.u32();
    // There is no early return: after this failure both counts read as 0, the loops are skipped
    // and the common check below reports the error.
    if (in.ok() && version != kVersion)
        in.fail(CFormat("version %u, only %u is known", version, kVersion));

    // Filled apart from the caller's lists, which are replaced only after the last check, so a
    // failure half way changes nothing in them.
    ImageSetLists loaded;
    const uint32_t subImageCount = in.count();
    // Testing in.ok() stops the loop at the first damaged record. The partly filled one is still
    // appended, but only to loaded, which is then dropped.
    for (uint32_t i = 0; i < subImageCount && in.ok(); ++i) {
        auto record = std::make_shared<CIMLib>();
        ReadSubImage(in, *record);
        // Not part of the archive: the values every tile of this system carries.
        record->basePixelScale = record->pixelSize;
        record->unitCode = kUnitMeters;
        loaded.subImages.push_back(std::move(record));
    }
    const uint32_t imageCount = in.count();
    for (uint32_t i = 0; i < imageCount && in.ok(); ++i) {
        auto record = std::make_shared<CSIMLib>();
        ReadImage(in, *record);
        loaded.images.push_back(std::move(record));
    }
    if (in.ok() && in.remaining() != 0)
        in.fail(CFormat("%zu unexpected bytes after the records", in.remaining()));
    if (!in.ok()) {
        Fail(status, StatusCode::kCorrupt, in.error());
        return false;
    }
    lists = std::move(loaded);
    return true;
}

bool WriteImageSetArchive(const std::string& path, const ImageSetLists& lists, Status* status)
{
    const std::vector<uint8_t> bytes = SerializeImageSet(lists);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes buffered bytes, so a write that fails only then still sets the stream state
    // tested next; the destructor would hide it.
    if (out)
        out.close();
    if (!out) {
        Fail(status, StatusCode::kIoError, CFormat("cannot write the archive %s", path.c_str()));
        return false;
    }
    return true;
}

bool ReadImageSetArchive(const std::string& path, ImageSetLists& lists, Status* status)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail(status, StatusCode::kIoError, CFormat("cannot open the archive %s", path.c_str()));
        return false;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A local status is passed so that the path can be put before the reason while the original
    // code is kept.
    Status reason;
    if (!DeserializeImageSet(bytes.data(), bytes.size(), lists, &reason)) {
        Fail(status, Status::Error(reason.code(), CFormat("%s: %s", path.c_str(), reason.message().c_str())));
        return false;
    }
    return true;
}
