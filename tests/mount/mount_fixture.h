// The fixture of the mount's tests: a disk image mounted by `tarnex mount`
// in the test's own folder, ordinary programs run on it, and the mount's
// end observed.
#ifndef TARNEX_TEST_MOUNT_FIXTURE_H
#define TARNEX_TEST_MOUNT_FIXTURE_H

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "d64_image.h"
#include "tool_runner.h"

extern char **environ;

class MountTest : public ToolTest {
protected:
    std::string mnt;
    pid_t server = -1;

    void SetUp() override
    {
        ToolTest::SetUp();
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "/dev/fuse cannot be opened here (" << std::strerror(errno)
                         << "), so no folder can be mounted";
        if (Sh("command -v fusermount3").status != 0)
            GTEST_SKIP() << "fusermount3 is not installed (Debian package fuse3), so no mount can be undone";
        // Under ThreadSanitizer the mount would wait a second at its exit
        // for the handler's threads, which never end.
        const char *tsan = std::getenv("TSAN_OPTIONS");
        setenv("TSAN_OPTIONS", ((tsan ? std::string(tsan) + ":" : "") + "atexit_sleep_ms=0").c_str(), 1);
        mnt = Path("mnt");
        std::filesystem::create_directory(mnt);
    }

    void TearDown() override
    {
        if (server > 0) {
            if (Mounted())
                Sh("fusermount3 -u -z " + mnt);
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
        ToolTest::TearDown();
    }

    ToolResult Sh(const std::string &command) { return RunProgram("/bin/sh", {"-c", command}, dir); }

    // A command that must succeed.
    void Run(const std::string &command)
    {
        ToolResult r = Sh(command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
    }

    std::string M(const std::string &name) const { return mnt + "/" + name; }
    // The same, quoted for the shell.
    std::string Q(const std::string &name) const { return ShellQuoted(M(name)); }

    bool Mounted() const
    {
        std::ifstream in("/proc/self/mountinfo");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string id, parent, device, root, point;
            fields >> id >> parent >> device >> root >> point;
            if (point == mnt)
                return true;
        }
        return false;
    }

    // Starts `tarnex mount -f IMAGE MNT ARGS...` and returns once the
    // folder is mounted, or fails when the mount ends first.
    void Mount(const std::string &image, const std::vector<std::string> &args = {})
    {
        std::vector<std::string> all = {TARNEX_TOOL, "mount", "-f", Path(image), mnt};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string log = Path("mount.log");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_EQ(posix_spawn(&server, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The kernel lists the mount once fuse_mount has returned; until then
        // the mount is starting or has failed, which its exit tells.
        for (int i = 0; i < 2000 && !Mounted(); i++) {
            int status;
            if (waitpid(server, &status, WNOHANG) == server) {
                server = -1;
                FAIL() << "the mount ended before it was ready:\n" << Log();
            }
            usleep(5000);
        }
        ASSERT_TRUE(Mounted()) << "the mount was not ready after 10 seconds:\n" << Log();
    }

    std::string Log() const
    {
        std::ifstream in(dir / "mount.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // How the mount ended after `fusermount3 -u` (or after `signal`).
    int Unmount(int signal = 0)
    {
        if (signal != 0)
            kill(server, signal);
        else
            EXPECT_EQ(Sh("fusermount3 -u " + mnt).status, 0);
        int status = 0;
        waitpid(server, &status, 0);
        server = -1;
        EXPECT_FALSE(Mounted());
        EXPECT_TRUE(WIFEXITED(status)) << Log();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A disk named after its image file: two disks of one name would be one
    // volume to the handler.
    std::string Formatted(const std::string &image, const std::vector<std::pair<std::string, Bytes>> &files = {})
    {
        D64Image disk;
        disk.Format(image.substr(0, image.find('.')));
        for (const auto &[name, bytes] : files)
            disk.AddFile(name, bytes);
        disk.Save(Path(image));
        return image;
    }

    // The files of the image as cbmconvert extracts them, by host name.
    std::map<std::string, Bytes> Extracted(const std::string &image)
    {
        std::filesystem::path out = dir / "extracted";
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        ToolResult r = RunProgram(TARNEX_CBMCONVERT, {"-N", "-d", Path(image)}, out);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::map<std::string, Bytes> files;
        for (const auto &entry : std::filesystem::directory_iterator(out)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::string name = entry.path().filename().string();
            files[name.substr(0, name.size() - 4)] = Bytes(std::istreambuf_iterator<char>(in), {});
        }
        return files;
    }

    // The options of the mount as /proc/mounts lists them.
    std::string MountOptions() const
    {
        std::ifstream in("/proc/mounts");
        std::string device, point, type, options;
        while (in >> device >> point >> type >> options) {
            if (point == mnt)
                return options;
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        return "";
    }

    void ExpectConsistent(const std::string &image)
    {
        ToolResult r = Tarnex({"check", image});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
};

// The errno of a call that returns -1 on failure; 0 when it succeeded.
template <typename Call> inline int ErrnoOf(Call call)
{
    errno = 0;
    return call() < 0 ? errno : 0;
}

// The bytes of a file as a mapping of it shows them.
inline Bytes Mapped(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        if (fd >= 0)
            close(fd);
        return {};
    }
    void *map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        ADD_FAILURE() << "mmap " << path << ": " << std::strerror(errno);
        return {};
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(map);
    Bytes copy(bytes, bytes + st.st_size);
    munmap(map, static_cast<size_t>(st.st_size));
    return copy;
}

// An open that succeeded is closed at once: an open file keeps the mount busy.
inline int Closed(int fd)
{
    if (fd >= 0)
        close(fd);
    return fd;
}

#endif
