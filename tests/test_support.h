// Helpers shared by the tests: scratch folders, whole-file reads and writes, and
// running the command-line tool.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "raster/image_format.h"
#include "raster/raster_image.h"

/// A fresh folder under the system's temporary directory, removed with its content
/// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::vector<uint8_t> ReadAllBytes(const std::string& path);
std::string ReadAllText(const std::string& path);
bool WriteAllBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteAllText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
/// A folder in which no file can be created: `dir`'s "read-only" made mode 0555, or,
/// when permissions do not hold (the tests run as root), /sys, where even root
/// cannot create files.
std::string ReadOnlyFolder(const TempDir& dir);
/// Entries of `folder` whose names end with `ending`; 0 when the folder cannot be read.
size_t CountFilesEndingWith(const std::string& folder, const std::string& ending);

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
/// A program started with arguments (no shell) that runs while the test goes on, its
/// standard input empty and its standard output and error captured. It starts with
/// default signal handling and nothing blocked, so a signal sent to it arrives.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const std::vector<std::string>& argv);
    /// A program still running is killed.
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const { return m_pid > 0; }
    bool ended() const { return m_ended; }
    void sendSignal(int signalNumber);
    /// Waits until the program ends, or at most `limit`; true once it has ended.
    bool wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    /// The exit code (-1 until the program has ended; 128 + N after signal N) and the
    /// output captured so far.
    CommandResult result() const;

private:
    TempDir m_scratch;
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_exitCode = -1;
};

/// The id of a process that has ended and been reaped: a child that exits at once.
/// Call it before the test starts threads (a fork copies only the calling thread).
/// -1 when no child could be started.
pid_t EndedProcessId();

/// The path of a program found in PATH, as a shell would find it; empty when absent.
std::string FindProgram(const std::string& name);
/// Runs a program with arguments (no shell), capturing standard output and error.
CommandResult RunProgram(const std::vector<std::string>& argv);
/// The command line that runs tilvane-cli with the given arguments.
std::vector<std::string> CliCommand(const std::vector<std::string>& args);
/// Runs tilvane-cli with the given arguments.
CommandResult RunCli(const std::vector<std::string>& args);

/// A grey ramp for fixtures: pixel (x, y) has grey level (5x + y) mod 256.
CRasterImage GreyRampImage(uint32_t width, uint32_t height);
/// A colour pattern for fixtures: red 40x, green 60y (each mod 256), blue 0x80.
CRasterImage ColourPatternImage(uint32_t width, uint32_t height);

/// Reads an image file of type JPEG, BMP, TIFF (directory 0, with its GeoTIFF keys) or
/// JPEG 2000 into `image` with the format table's reader, to compare what was written;
/// false for types read otherwise or not at all.
bool ReadImageByType(const std::string& path, ImageType type, CRasterImage& image, Status* status = nullptr);
