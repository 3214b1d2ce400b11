// Running the built tarnex program in end-to-end tests, each in a folder of
// its own that is removed afterwards.
#ifndef TARNEX_TEST_TOOL_RUNNER_H
#define TARNEX_TEST_TOOL_RUNNER_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

using Bytes = std::vector<uint8_t>;

struct ToolResult {
    int status = -1; // the exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// A program started with `args` in the folder `cwd`, standard input from
// `input` (empty: /dev/null) or the descriptor `inputFd`; it runs until
// waited for (or killed, when it never was).
class StartedProgram {
public:
    StartedProgram(const std::string &program, const std::vector<std::string> &args, const std::filesystem::path &cwd,
                   const Bytes *input = nullptr, int inputFd = -1);
    ~StartedProgram();
    StartedProgram(const StartedProgram &) = delete;
    StartedProgram &operator=(const StartedProgram &) = delete;

    pid_t pid() const { return pid_; }
    ToolResult Wait();

private:
    pid_t pid_ = -1;
    std::filesystem::path inPath_, outPath_, errPath_;
};

// Runs `program` with `args` in the folder `cwd`, standard input from
// `input` (empty: /dev/null), and collects its output.
ToolResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                      const std::filesystem::path &cwd, const Bytes *input = nullptr);

// A word for the shell, in single quotes, whatever it holds.
std::string ShellQuoted(const std::string &word);

inline bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

inline Bytes Text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

class ToolTest : public ::testing::Test {
protected:
    std::filesystem::path dir; // the test's own folder, the programs' working folder

    void SetUp() override;
    void TearDown() override;

    ToolResult Tarnex(const std::vector<std::string> &args, const Bytes *input = nullptr);
    // A command that must succeed; its standard output.
    std::string Ok(const std::vector<std::string> &args, const Bytes *input = nullptr);

    std::string Path(const std::string &name) const { return (dir / name).string(); }
    void WriteFile(const std::string &name, const Bytes &bytes) const;
    Bytes ReadFile(const std::string &name) const;
    // A fresh disk made by the tool, with files (disk name, contents).
    std::string MakeDisk(const std::string &name, const std::vector<std::pair<std::string, Bytes>> &files);

    // File contents that do not repeat every sector.
    static Bytes Pattern(size_t size, uint8_t seed = 0);
};

#endif
