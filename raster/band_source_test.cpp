#include "raster/band_source.h"

#include <gtest/gtest.h>

#include <memory>

#include "test_support.h"

namespace {

// The rows of an image in memory, standing for a file reader: the file `path` is
// overwritten while band `changedAt` is read, as another program might.
class ChangingFileBands : public BandSource {
public:
    ChangingFileBands(const CRasterImage& image, std::string path, uint32_t changedAt)
        : m_rows(image), m_path(std::move(path)), m_changedAt(changedAt)
    {
        m_width = image.width;
        m_height = image.height;
    }
    bool readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status) override
    {
        if (top == m_changedAt)
            WriteAllText(m_path, "other pixels");
        return m_rows.readBand(top, rows, band, status);
    }

private:
    MemoryBandSource m_rows;
    std::string m_path;
    uint32_t m_changedAt;
};

// Regression: a Save of an image read from its file went on to the end when the file
// was overwritten under it, and the output held the new bytes.
TEST(StampCheckedBands, FailOnceTheFileChangesEvenDuringTheLastBand)
{
    TempDir dir;
    const std::string path = dir.file("source.bin");
    CRasterImage image;
    ASSERT_TRUE(image.Create(4, 9, 24));
    struct Case {
        uint32_t changedAt;  // the band read while the file is overwritten
        uint32_t failedAt;  // the first band refused
    };
    // A change while a band is read is seen at the next band, or at the end of the last.
    const Case kCases[] = {{0, 3}, {6, 6}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.changedAt);
        const uint32_t changedAt = c.changedAt;
        ASSERT_TRUE(WriteAllText(path, "pixels"));
        std::unique_ptr<BandSource> bands =
            StampCheckedBands(std::make_unique<ChangingFileBands>(image, path, changedAt), path, StampOfFile(path));
        CRasterImage band;
        Status status;
        uint32_t top = 0;
        while (top < image.height && bands->readBand(top, 3, band, &status))
            top += 3;
        EXPECT_EQ(top, c.failedAt);
        EXPECT_NE(status.message().find(path), std::string::npos) << status.message();
    }
}

}  // namespace
