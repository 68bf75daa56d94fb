// Test helpers: scratch folders, files, running programs.
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "geo/geotiff_keys.h"

// Gives tests scratch folders, whole-file reads and writes, child processes and synthetic images.
// A child started by BackgroundProgram writes its output into files in a TempDir that the same
// object owns, so no pipe can fill up and stall it, and result() reads those files back. The usual
// order is construct, wait, then result, which RunProgram does in one call and RunCli does for the
// command line program. Most helpers report failure through an empty or false value, so the
// calling test has to check it.
extern char** environ;

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tilvane-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards. On
    // failure m_path stays empty, and the destructor then removes nothing.
    if (mkdtemp(pattern.data()))
        m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

std::vector<uint8_t> ReadAllBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadAllText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAllBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool WriteAllText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

bool FileExists(const std::string& path)
{
    struct stat info;
    // stat follows symbolic links, so a dangling link counts as missing, while a folder counts as
    // existing.
    return stat(path.c_str(), &info) == 0;
}

std::string ReadOnlyFolder(const TempDir& dir)
{
    const std::string folder = dir.file("read-only");
    mkdir(folder.c_str(), 0755);
    chmod(folder.c_str(), 0555);
    const std::string probe = folder + "/probe";
    // Permission bits do not stop a privileged user such as root, so only an actual attempt to
    // create a file shows whether the folder refuses writes. If the probe succeeds, it is removed
    // and /sys is returned instead.
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return folder;
    close(fd);
    unlink(probe.c_str());
    return "/sys";
}

size_t CountFilesEndingWith(const std::string& folder, const std::string& ending)
{
    std::error_code error;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The size test comes first because the subtraction would wrap for a name shorter than the
        // ending.
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            ++count;
    }
    return count;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, m_scratch.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, m_scratch.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A test runner may ignore or block SIGINT; the program must not inherit that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer. Its other entries point into argv, which
    // outlives the spawn call.
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path; FindProgram can supply one.
    // m_pid is set only on success.
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) == 0)
        m_pid = pid;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundProgram::~BackgroundProgram()
{
    // Once the child has been reaped its process id may be reused, so m_ended guards the kill.
    // Waiting afterwards leaves no zombie and ends the child before m_scratch, destroyed after
    // this body, deletes its output files.
    if (started() && !m_ended) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
}

void BackgroundProgram::sendSignal(int signalNumber)
{
    if (started() && !m_ended)
        ::kill(m_pid, signalNumber);
}

// Without a limit this blocks until the child ends. With one it polls every 2 ms and returns false
// at the deadline, leaving the child running so that a later call can wait again; a limit of zero
// checks once.
bool BackgroundProgram::wait(std::optional<std::chrono::milliseconds> limit)
{
    if (!started() || m_ended)
        return m_ended;
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(m_pid, &status, limit ? WNOHANG : 0);
        if (got == m_pid) {
            m_ended = true;
            // Follows the shell's convention for a child ended by a signal: SIGKILL, number 9,
            // gives 128 + 9 = 137.
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        // An interrupted waitpid is retried; any other error ends the wait without marking the
        // child as ended.
        if (got < 0 && errno != EINTR)
            return false;
        if (limit) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

CommandResult BackgroundProgram::result() const
{
    CommandResult result;
    result.exitCode = m_exitCode;
    result.out = ReadAllText(m_scratch.file("out"));
    result.err = ReadAllText(m_scratch.file("err"));
    return result;
}

pid_t EndedProcessId()
{
    const pid_t child = fork();
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    if (child == 0)
        _exit(0);
    if (child < 0 || waitpid(child, nullptr, 0) != child)
        return -1;
    // The child is already reaped, so the id names no process until the system reuses it.
    return child;
}

std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The comparison includes the end so that a trailing colon yields one last empty entry. Empty
    // entries mean the current folder: "/bin:" tries /bin, then ".".
    while (start <= folders.size()) {
        const size_t colon = folders.find(':', start);
        const std::string folder =
            folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return std::string();
}

CommandResult RunProgram(const std::vector<std::string>& argv)
{
    BackgroundProgram program(argv);
    program.wait();
    return program.result();
}

std::vector<std::string> CliCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{TILVANE_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

CommandResult RunCli(const std::vector<std::string>& args) { return RunProgram(CliCommand(args)); }

CRasterImage GreyRampImage(uint32_t width, uint32_t height)
{
    CRasterImage image;
    image.Create(width, height, 24);
    // One value fills all three bytes, so channel order does not matter: x = 50, y = 10 gives 260
    // % 256 = 4, stored as 0x040404.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.SetPixel(x, y, (x * 5 + y) % 256 * 0x010101u);
    return image;
}

CRasterImage ColourPatternImage(uint32_t width, uint32_t height)
{
    CRasterImage image;
    image.Create(width, height, 24);
    // The three bytes differ, which exposes swapped channels or axes: x = 7, y = 5 gives 24 and
    // 44, stored as 0x802C18.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.SetPixel(x, y, (x * 40 % 256) | (y * 60 % 256) << 8 | 0x800000);
    return image;
}

bool ReadImageByType(const std::string& path, ImageType type, CRasterImage& image, Status* status)
{
    const ImageFormat* format = FindImageFormat(type);
    if (!format || !format->reader) {
        Fail(status, StatusCode::kNotSupported, kUnsupportedTypeMessage);
        return false;
    }
    // Any non-zero result from the reader counts as read.
    const bool read = format->reader(path, image, status) != 0;
    if (type == ImageType::Tiff)
        ApplyGeoTiffReference(path, image);
    return read;
}
