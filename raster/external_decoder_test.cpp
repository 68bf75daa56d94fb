/*
 * Shell scripts take the place of the MrSID decoder, and the tests check what RunMrSidDecoder and
 * LoadImageFile make of them: the arguments passed, the image loaded, a missing program, a stop by
 * the caller and the exit code. FakeDecoder points the application folder at its own scratch
 * folder while it lives. That folder setting is shared by all the tests here, so each one must put
 * it back and two FakeDecoders must not overlap.
 */
#include "raster/external_decoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "geo/image_loader.h"
#include "raster/jpeg_file.h"
#include "test_support.h"

namespace {

// Installs a stand-in decoder program in a scratch folder used as the application folder.
class FakeDecoder {
public:
    explicit FakeDecoder(const std::string& script)
    {
        const std::string path = m_dir.file(kMrSidDecoderName);
        WriteAllText(path, "#!/bin/sh\n" + script);
        // The program is started without a shell, so the script needs the execute bit itself; its
        // "#!" line then names the interpreter.
        chmod(path.c_str(), 0755);
        SetApplicationDirectory(m_dir.path());
    }
    // A destructor's body runs before its members are destroyed, so the application folder is
    // changed while the scratch folder still exists.
    ~FakeDecoder() { SetApplicationDirectory(std::string()); }
    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
};

TEST(MrSidDecoder, PassesPathsAsSeparateArgumentsAndLoadsTheJpeg)
{
    TempDir work;
    // The script copies this file to "$4", which is OUT in the argument order -i SRC -o OUT -wf.
    const std::string jpeg = work.file("seed.jpg");
    ASSERT_TRUE(WriteJpegFile(jpeg, ColourPatternImage(6, 4), kJpegQuality));
    // The stand-in records its arguments one per line, then writes the JPEG and world file.
    FakeDecoder decoder(
        "printf '%s\\n' \"$@\" > \"" + work.file("args") +
        "\"\n"
        "cp \"" +
        jpeg +
        "\" \"$4\"\n"
        "printf '0.50\\r\\n0.00\\r\\n0.00\\r\\n-0.50\\r\\n1000.00\\r\\n2000.00\\r\\n' > \"${4%.jpg}.jgw\"\n");
    // Quotes, blanks and shell characters in the name must reach the program untouched.
    const std::string source = work.file("area 7; rm -rf x \"q\".SID");
    WriteAllText(source, "not really MrSID");
    const LoadedImage loaded = LoadImageFile(source);
    ASSERT_TRUE(loaded.image) << loaded.status.message();
    EXPECT_EQ(loaded.loadedPath, work.file("area 7; rm -rf x \"q\".jpg"));
    EXPECT_EQ(ReadAllText(work.file("args")), "-i\n" + source + "\n-o\n" + loaded.loadedPath + "\n-wf\n");
    EXPECT_EQ(loaded.image->width, 6u);
    EXPECT_TRUE(loaded.worldFileFound);
    EXPECT_EQ(loaded.image->geo.originX, 1000.0);
    // The fourth world-file line is -0.50, but the image holds the row size as a positive number.
    EXPECT_EQ(loaded.image->geo.pixelSizeY, 0.5);
}

TEST(MrSidDecoder, MissingProgramGivesAReasonAndNoImage)
{
    TempDir empty;
    SetApplicationDirectory(empty.path());
    const std::string source = empty.file("x.sid");
    WriteAllText(source, "x");
    const LoadedImage loaded = LoadImageFile(source);
    SetApplicationDirectory(std::string());
    EXPECT_FALSE(loaded.image);
    EXPECT_NE(loaded.status.message().find("was not found"), std::string::npos) << loaded.status.message();
}

TEST(MrSidDecoder, ADecoderThatNeverEndsCanBeCancelled)
{
    // With exec, sleep replaces the shell in the same process, so stopping that process leaves no
    // sleeping child behind.
    FakeDecoder decoder("exec sleep 600\n");
    std::string path = decoder.dir().file("a.sid");
    const auto start = std::chrono::steady_clock::now();
    int asked = 0;
    Status status;
    // The check answers no three times and yes on the fourth, so the program is stopped after it
    // has been waited for.
    RunMrSidDecoder(
        path, true, [&] { return ++asked > 3; }, &status);
    EXPECT_TRUE(status.isCancelled());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The path is switched to the JPEG's name even when the program was stopped.
    EXPECT_EQ(path, decoder.dir().file("a.jpg"));

    // The load reports the stop as its outcome and reads nothing.
    LoadImageOptions options;
    asked = 0;
    options.cancel = [&] { return ++asked > 3; };
    const LoadedImage loaded = LoadImageFile(decoder.dir().file("a.sid"), options);
    EXPECT_FALSE(loaded.image);
    EXPECT_TRUE(loaded.status.isCancelled()) << loaded.status.message();
}

TEST(MrSidDecoder, ExitCodeIsReturned)
{
    FakeDecoder decoder("exit 3\n");
    std::string path = decoder.dir().file("b.SID");
    Status status;
    EXPECT_EQ(RunMrSidDecoder(path, true, {}, &status), 3);
    EXPECT_EQ(path, decoder.dir().file("b.jpg"));
    // The script wrote no JPEG, so the status fails as well as the exit code being 3.
    EXPECT_FALSE(status.ok());
}

}  // namespace
