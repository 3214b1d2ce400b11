// The image lock between commands of the built program: commands at the same
// time on one image, a command waiting for a lock the test holds, a holder
// that is killed, a commit that replaces the file while a command waits, and
// the temporary files of killed commits.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "d64_image.h"
#include "tool_runner.h"

namespace {

// An open file description lock held by the test, as another program of the
// project would hold it.
class HeldLock {
public:
    HeldLock(const std::string &path, bool exclusive)
    {
        fd_ = open(path.c_str(), (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
        struct flock fl = {};
        fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        EXPECT_EQ(fcntl(fd_, F_OFD_SETLK, &fl), 0) << std::strerror(errno);
    }
    ~HeldLock() { Release(); }
    void Release()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The lines of /proc/locks about the file at `path`: "->" marks a waiter.
std::vector<std::string> LocksOn(const std::string &path)
{
    struct stat st;
    std::vector<std::string> lines;
    if (stat(path.c_str(), &st) != 0)
        return lines;
    char key[64];
    std::snprintf(key, sizeof key, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream in("/proc/locks");
    std::string line;
    while (std::getline(in, line))
        if (Contains(line + " ", key))
            lines.push_back(line);
    return lines;
}

bool HasWaiter(const std::vector<std::string> &lines)
{
    for (const std::string &l : lines)
        if (Contains(l, "->"))
            return true;
    return false;
}

// Waits, without a time limit of its own (CTest has one), until `seen`.
template <typename Seen> void AwaitState(Seen seen, const StartedProgram &program)
{
    // Bounded, so that a program that never gets there fails the test
    // rather than leaving it to CTest's time limit.
    for (int tries = 0; !seen(); tries++) {
        ASSERT_LT(tries, 15000) << "not seen within 30 s";
        ASSERT_EQ(kill(program.pid(), 0), 0) << "the program ended first";
        usleep(2000);
    }
}

class ImageLockTest : public ToolTest {};

TEST_F(ImageLockTest, CommandsAtTheSameTimeAllLand)
{
    std::string image = MakeDisk("busy", {});
    const int kPuts = 8;
    std::vector<std::unique_ptr<StartedProgram>> puts;
    for (int i = 0; i < kPuts; i++) {
        WriteFile("f" + std::to_string(i), Pattern(300 + 100 * i, uint8_t(i)));
        // A limit no slow machine reaches: every put must get its turn.
        puts.emplace_back(new StartedProgram(TARNEX_TOOL, {"put", "--wait=300", image, "f" + std::to_string(i)}, dir));
    }
    // Readers at the same time see some whole disk.
    ToolResult reader = Tarnex({"dir", image});
    EXPECT_EQ(reader.status, 0) << reader.err;
    for (auto &put : puts) {
        ToolResult r = put->Wait();
        EXPECT_EQ(r.status, 0) << r.err;
    }
    D64Image disk = D64Image::Load(Path(image));
    for (int i = 0; i < kPuts; i++)
        EXPECT_EQ(disk.ReadFile("f" + std::to_string(i)), Pattern(300 + 100 * i, uint8_t(i))) << i;
    EXPECT_EQ(Tarnex({"check", image}).status, 0);
}

TEST_F(ImageLockTest, ACommandWaitsForTheLockUpToItsLimit)
{
    std::string image = MakeDisk("waiting", {});
    WriteFile("f", Text("data"));
    Bytes before = ReadFile(image);
    {
        HeldLock held(Path(image), true);
        ToolResult r = Tarnex({"put", "--wait=0.1", image, "f"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tarnex: put: " + image + ": the image is in use by another program (process " +
                             std::to_string(getpid()) + "), still after 0.1 s (--wait=SECONDS waits longer)\n");
        EXPECT_EQ(Tarnex({"ls", "--wait=0", image}).status, 1);
        EXPECT_EQ(ReadFile(image), before);

        // Seen blocked on the lock, the command goes on once it is released.
        StartedProgram put(TARNEX_TOOL, {"put", image, "f"}, dir);
        AwaitState([&] { return HasWaiter(LocksOn(Path(image))); }, put);
        EXPECT_EQ(ReadFile(image), before);
        held.Release();
        ToolResult done = put.Wait();
        EXPECT_EQ(done.status, 0) << done.err;
    }
    EXPECT_EQ(D64Image::Load(Path(image)).ReadFile("f"), Text("data"));

    // Readers share the lock; a change waits for them.
    HeldLock reading(Path(image), false);
    EXPECT_EQ(Tarnex({"cat", "--wait=0", image, "f"}).out, "data");
    EXPECT_EQ(Tarnex({"rm", "--wait=0", image, "f"}).status, 1);

    ToolResult usage = Tarnex({"ls", "--wait=soon", image});
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(Contains(usage.err, "--wait takes a number of seconds")) << usage.err;
}

TEST_F(ImageLockTest, AKilledHolderLeavesNoLock)
{
    std::string image = MakeDisk("killed", {});
    // A put from a pipe holds the image's lock while it waits for its data.
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    StartedProgram holder(TARNEX_TOOL, {"put", image, "-", "never"}, dir, nullptr, pipeFds[0]);
    close(pipeFds[0]);
    AwaitState([&] { return !LocksOn(Path(image)).empty(); }, holder);
    kill(holder.pid(), SIGKILL);
    EXPECT_EQ(holder.Wait().status, -1);
    close(pipeFds[1]);

    WriteFile("f", Text("after"));
    ToolResult r = Tarnex({"put", "--wait=0", image, "f"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text(Ok({"cat", image, "f"})), Text("after"));
    EXPECT_FALSE(Contains(Ok({"dir", image}), "never"));
}

TEST_F(ImageLockTest, AWaiterTakesTheLockAgainOnAFileRenamedOverTheImage)
{
    std::string image = MakeDisk("renamed", {});
    WriteFile("f", Text("mine"));
    // What a commit does while the put waits: a new image, here with a file
    // of its own, renamed over the one the put has open.
    std::string other = MakeDisk("other", {{"theirs", Text("theirs")}});
    {
        HeldLock held(Path(image), true);
        StartedProgram put(TARNEX_TOOL, {"put", image, "f"}, dir);
        AwaitState([&] { return HasWaiter(LocksOn(Path(image))); }, put);
        HeldLock newFile(Path(other), true);
        ASSERT_EQ(rename(Path(other).c_str(), Path(image).c_str()), 0);
        held.Release();
        // The put now waits on the file the path names.
        AwaitState([&] { return HasWaiter(LocksOn(Path(image))); }, put);
        newFile.Release();
        ToolResult r = put.Wait();
        EXPECT_EQ(r.status, 0) << r.err;
    }
    D64Image disk = D64Image::Load(Path(image));
    EXPECT_EQ(disk.ReadFile("theirs"), Text("theirs"));
    EXPECT_EQ(disk.ReadFile("f"), Text("mine"));
}

TEST_F(ImageLockTest, ATemporaryFileOfAKilledCommitGoesAtTheNextChangeOneInUseStays)
{
    std::string image = MakeDisk("left", {{"f", Text("x")}});
    const Bytes bytes = ReadFile(image);
    // As a commit killed before its rename leaves it, and as one still
    // writing holds it.
    const std::string left = "." + image + ".tarnex-Ab12Cd", writing = "." + image + ".tarnex-Zz99Yy";
    WriteFile(left, bytes);
    WriteFile(writing, bytes);
    HeldLock held(Path(writing), true);
    // Not this image's: another image's, and a name of another form.
    const std::string others[] = {".other.d64.tarnex-Ab12Cd", "." + image + ".tarnex-Ab12Cde", image + ".tarnex-Ab12Cd"};
    for (const std::string &other : others)
        WriteFile(other, bytes);

    // A command that only reads does not look through the folder.
    EXPECT_EQ(Text(Ok({"cat", image, "f"})), Text("x"));
    EXPECT_TRUE(std::filesystem::exists(Path(left)));
    WriteFile("g", Text("y"));
    Ok({"put", image, "g"});
    EXPECT_FALSE(std::filesystem::exists(Path(left)));
    EXPECT_EQ(ReadFile(writing), bytes);
    for (const std::string &other : others)
        EXPECT_TRUE(std::filesystem::exists(Path(other))) << other;
    held.Release();
    Ok({"rm", image, "f"});
    EXPECT_FALSE(std::filesystem::exists(Path(writing)));
    EXPECT_EQ(D64Image::Load(Path(image)).ReadFile("g"), Text("y"));
}

TEST_F(ImageLockTest, ACommitKeepsTheImagesOwnerAndMode)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give the image to another owner";
    std::string image = MakeDisk("owned", {});
    ASSERT_EQ(chown(Path(image).c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(Path(image).c_str(), 0640), 0);
    WriteFile("f", Text("x"));
    Ok({"put", image, "f"});
    struct stat st;
    ASSERT_EQ(stat(Path(image).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Text(Ok({"cat", image, "f"})), Text("x"));
}

} // namespace
