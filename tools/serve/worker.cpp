/*
 * Runs this same program again as a child process for one command, and collects its exit status,
 * output and failure. RunTool waits for one of a limited number of turns, passes input and output
 * through files in memory, and blocks until the child has ended. The child's side of the failure
 * report is ReportToServer, which writes to a descriptor that RunTool prepares. FindTool must have
 * succeeded before the first run, since it sets the path all runs share.
 */
#include "worker.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image_file.h"
#include "serve.h"

extern char **environ;

namespace tarnex {

namespace {

// A run reports its failure on this descriptor.
constexpr int kFailureFd = 3;

// Set by FindTool and read by RunTool without a lock, so it must not change once runs have begun.
std::string tool;

std::mutex runsLock;
std::condition_variable runsFree;
// Runs that may still start; guarded by runsLock.
unsigned runsLeft = 8;

// An anonymous file in memory: the runs' output may be large and is read
// once the run has ended, so no pipe can fill up.
int MemoryFile(const char *name, const std::string &contents)
{
    // Close-on-exec keeps the file out of children started by other threads; the copies that dup2
    // makes for this run's child do not carry the flag.
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd >= 0 && !WriteAll(fd, reinterpret_cast<const UBYTE *>(contents.data()), contents.size())) {
        close(fd);
        return -1;
    }
    // The child shares this offset, so without the rewind it would start reading at the end and
    // find no input.
    if (fd >= 0)
        lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string ReadWhole(int fd)
{
    std::string text;
    // The child's writes moved the shared offset to the end.
    lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    return text;
}

} // namespace

void ReportToServer(LONG code, const std::string &message)
{
    // The code, a newline, then the message. RunTool splits at the first newline, so the message
    // may hold more of them.
    std::string record = std::to_string(code) + "\n" + message;
    WriteAll(kFailureFd, reinterpret_cast<const UBYTE *>(record.data()), record.size());
}

bool FindTool(std::string *error)
{
    // The program file itself, even if it is replaced while the server runs.
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        *error = "cannot find the program's own file in /proc/self/exe";
        return false;
    }
    tool.assign(path, static_cast<size_t>(n));
    return true;
}

void LimitToolRuns(unsigned count)
{
    std::lock_guard<std::mutex> guard(runsLock);
    // Overwrites the count, so a call while runs are under way would lose track of them.
    runsLeft = count;
}

ToolRun RunTool(const std::string &cwd, const std::vector<std::string> &words, const std::string &input)
{
    ToolRun run;
    {
        std::unique_lock<std::mutex> guard(runsLock);
        runsFree.wait(guard, [] { return runsLeft > 0; });
        runsLeft--;
    }
    int in = MemoryFile("tarnex-in", input), out = MemoryFile("tarnex-out", ""),
        failure = MemoryFile("tarnex-failure", "");
    // argv points into these strings, so the list is completed first and must outlive the spawn.
    std::vector<std::string> args{tool, kServeWorker};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order added. The copies must come before the
    // closing of everything above descriptor 3, which takes the originals with it.
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, failure, kFailureFd);
    // Nothing else of the server's, its sockets least of all.
    posix_spawn_file_actions_addclosefrom_np(&actions, kFailureFd + 1);
    // Relative paths in the words are resolved from here.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The command runs as from a shell: the signals the server blocks or
    // ignores are the command's own again.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Both a blocked and an ignored signal would otherwise stay so across exec; without the empty
    // mask, SIGINT and SIGTERM would not reach the command.
    sigset_t none, ignored;
    sigemptyset(&none);
    sigemptyset(&ignored);
    sigaddset(&ignored, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &ignored);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns its error number, whereas a memory file that could not be made leaves
    // its reason in errno.
    int spawned = in >= 0 && out >= 0 && failure >= 0
                      ? posix_spawn(&pid, tool.c_str(), &actions, &attributes, argv.data(), environ)
                      : errno;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A command ended by a signal has no exit status and gets -1.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.output = ReadWhole(out);
        std::string record = ReadWhole(failure);
        size_t newline = record.find('\n');
        // "0\nno such file" gives code 0 and the error "no such file". Without a newline there was
        // no report, which is an error only if the status is not 0.
        if (newline != std::string::npos) {
            run.code = std::atol(record.substr(0, newline).c_str());
            run.error = record.substr(newline + 1);
        } else if (run.status != 0) {
            run.error = "the tarnex command ended without saying why";
        }
    } else {
        run.error = std::string("cannot run the tarnex command: ") + std::strerror(spawned);
    }
    for (int fd : {in, out, failure})
        if (fd >= 0)
            close(fd);
    {
        std::lock_guard<std::mutex> guard(runsLock);
        runsLeft++;
    }
    // One turn came free, so waking one waiting request is enough.
    runsFree.notify_one();
    return run;
}

} // namespace tarnex
