// The MrSID decoder program: found beside our executable, started without a shell and
// waited for with a cancellable wait.
#include "raster/external_decoder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "base/c_format.h"
#include "base/path.h"
#include "raster/image_format.h"

extern char** environ;

namespace {

std::mutex& DirectoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& DirectoryOverride()
{
    static std::string directory;
    return directory;
}

bool IsExecutable(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Waits for a child process, asking `cancel` every 50 ms. A cancelled child is asked
// to stop (SIGTERM) and killed two seconds later if it has not. Returns the exit code,
// or -1 when it ended by a signal or was stopped.
int WaitForChild(pid_t pid, const CancelCheck& cancel, bool& cancelled)
{
    using Clock = std::chrono::steady_clock;
    cancelled = false;
    Clock::time_point killAt{};
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (!cancelled && cancel && cancel()) {
            cancelled = true;
            kill(pid, SIGTERM);
            killAt = Clock::now() + std::chrono::seconds(2);
        }
        if (cancelled && Clock::now() >= killAt)
            kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

std::string ApplicationDirectory()
{
    {
        std::lock_guard<std::mutex> lock(DirectoryMutex());
        if (!DirectoryOverride().empty())
            return DirectoryOverride();
    }
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return std::string();
    return DirectoryOf(std::string(buffer, static_cast<size_t>(length)));
}

void SetApplicationDirectory(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(DirectoryMutex());
    DirectoryOverride() = directory;
}

int RunMrSidDecoder(std::string& path, bool wait, const CancelCheck& cancel, Status* status)
{
    const std::string source = path;
    const std::string output = DecodedFilePath(source, ImageType::MrSid);
    path = output;
    const std::string decoder = JoinPath(ApplicationDirectory(), kMrSidDecoderName);
    if (!IsExecutable(decoder)) {
        Fail(status, StatusCode::kNotFound, "the MrSID decoder " + decoder + " was not found");
        return 0;
    }
    // The paths are passed as separate arguments: no shell, no quoting, so a file name
    // can never change what is run.
    std::vector<std::string> args{decoder, "-i", source, "-o", output, "-wf"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, decoder.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        Fail(status, PosixError("the MrSID decoder could not be started", spawned));
        return 0;
    }
    if (!wait)
        return 0;
    bool stopped = false;
    const int exitCode = WaitForChild(pid, cancel, stopped);
    if (stopped) {
        Fail(status, StatusCode::kCancelled, "the MrSID decoder was stopped");
        return 0;
    }
    if (exitCode != 0)
        Fail(status, StatusCode::kCorrupt, CFormat("the MrSID decoder failed (exit code %d)", exitCode));
    return exitCode < 0 ? 0 : exitCode;
}
