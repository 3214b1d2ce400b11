/*
 * Starts a program as a child process with its standard streams tied to files, then collects its
 * exit status and output for the tests. StartedProgram's constructor spawns the child, and Wait
 * reaps it, reads the files back and deletes them. RunProgram does both in one step, and the
 * ToolTest helpers build on it inside a temporary folder that SetUp makes and TearDown removes.
 * Output goes to files rather than pipes, so a child cannot stall on a full pipe while the test is
 * busy elsewhere.
 */
#include "tool_runner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// A file that cannot be opened reads as an empty string, with no error.
std::string Slurp(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

StartedProgram::StartedProgram(const std::string &program, const std::vector<std::string> &args,
                               const std::filesystem::path &cwd, const Bytes *input, int inputFd)
{
    // The process id keeps parallel test processes apart, the counter the programs within one
    // process.
    static int count = 0;
    std::filesystem::path io = cwd.parent_path();
    std::string stem = "io-" + std::to_string(getpid()) + "-" + std::to_string(count++);
    inPath_ = io / (stem + ".in");
    outPath_ = io / (stem + ".out");
    errPath_ = io / (stem + ".err");
    if (input != nullptr) {
        std::ofstream in(inPath_, std::ios::binary);
        in.write(reinterpret_cast<const char *>(input->data()), static_cast<std::streamsize>(input->size()));
    }

    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of `all`, so it must be complete before they are taken
    // and outlive the spawn.
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A given descriptor wins over `input`. The copy made at 0 stays open across exec even if the
    // original is close-on-exec.
    if (inputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, input ? inPath_.c_str() : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order added: the files are opened before the folder changes, so
    // relative paths to them still resolve from the test's own folder.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // Under ThreadSanitizer a program waits a second at its exit for its
    // threads; the handler's never end, so the wait is pure loss here.
    std::vector<std::string> env;
    // The old entry is left out because a second one of the same name could hide the new one. With
    // "a=1" set, the child gets "TSAN_OPTIONS=a=1:atexit_sleep_ms=0".
    for (char **e = environ; *e != nullptr; e++)
        if (std::strncmp(*e, "TSAN_OPTIONS=", 13) != 0)
            env.push_back(*e);
    const char *tsan = std::getenv("TSAN_OPTIONS");
    env.push_back(std::string("TSAN_OPTIONS=") + (tsan ? std::string(tsan) + ":" : "") + "atexit_sleep_ms=0");
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. With pid_ at -1, Wait returns a default result
    // of status -1.
    if (spawned != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot run " << program << ": " << std::strerror(spawned);
    }
}

StartedProgram::~StartedProgram()
{
    // Reached with a live pid only if Wait was not called; waiting after the kill reaps the child
    // and removes its files.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait();
    }
}

ToolResult StartedProgram::Wait()
{
    ToolResult r;
    if (pid_ <= 0)
        return r;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Forgetting the pid makes a second Wait return an empty result and keeps the destructor from
    // signalling a number the system may have reused.
    pid_ = -1;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(outPath_);
    r.err = Slurp(errPath_);
    std::error_code ignored;
    for (const auto &p : {inPath_, outPath_, errPath_})
        std::filesystem::remove(p, ignored);
    return r;
}

ToolResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                      const std::filesystem::path &cwd, const Bytes *input)
{
    return StartedProgram(program, args, cwd, input).Wait();
}

void ToolTest::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnex-tool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Programs run one level down, so the stream files, put in the parent folder, do not mix with
    // the files under test.
    dir = std::filesystem::path(pattern) / "work";
    std::filesystem::create_directory(dir);
}

void ToolTest::TearDown()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir.parent_path(), ignored);
}

ToolResult ToolTest::Tarnex(const std::vector<std::string> &args, const Bytes *input)
{
    return RunProgram(TARNEX_TOOL, args, dir, input);
}

std::string ToolTest::Ok(const std::vector<std::string> &args, const Bytes *input)
{
    ToolResult r = Tarnex(args, input);
    std::string command;
    for (const std::string &a : args)
        command += " " + a;
    EXPECT_EQ(r.status, 0) << "tarnex" << command << "\n" << r.err;
    EXPECT_EQ(r.err, "") << "tarnex" << command;
    return r.out;
}

void ToolTest::WriteFile(const std::string &name, const Bytes &bytes) const
{
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ToolTest::ReadFile(const std::string &name) const
{
    std::string s = Slurp(dir / name);
    return Bytes(s.begin(), s.end());
}

std::string ShellQuoted(const std::string &word)
{
    // A quote inside the word closes the string, adds an escaped quote and reopens it: it's
    // becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ToolTest::MakeDisk(const std::string &name, const std::vector<std::pair<std::string, Bytes>> &files)
{
    std::string image = name + ".d64";
    Ok({"format", image, name});
    for (size_t i = 0; i < files.size(); i++) {
        std::string host = "src-" + std::to_string(i);
        WriteFile(host, files[i].second);
        Ok({"put", "--as", files[i].first, "--", image, host});
        std::filesystem::remove(dir / host);
    }
    return image;
}

Bytes ToolTest::Pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    // i * 7 alone repeats every 256 bytes; i / 251 shifts it. With seed 0, byte 0 is 0 but byte
    // 256 is 1 (1792 + 1, modulo 256).
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}
