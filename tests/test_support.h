// Helpers shared by the tests: scratch folders, whole-file reads and writes, and
// running the command-line tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
/// Runs a program with arguments (no shell), capturing standard output and error.
CommandResult RunProgram(const std::vector<std::string>& argv);
/// Runs tilvane-cli with the given arguments.
CommandResult RunCli(const std::vector<std::string>& args);
