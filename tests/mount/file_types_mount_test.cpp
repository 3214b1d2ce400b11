// A file's type and lock through the mount: the extended attribute
// user.cbm.type (getxattr, setxattr), chmod a-w and u+w; DEL entries stay
// out of the folder.
#include <sys/xattr.h>

#include "mount_fixture.h"

namespace {

constexpr char kType[] = "user.cbm.type";

// The attribute's value, or the errno of its failure.
std::string TypeOf(const std::string &path)
{
    char value[16];
    ssize_t n = getxattr(path.c_str(), kType, value, sizeof value);
    return n < 0 ? std::strerror(errno) : std::string(value, static_cast<size_t>(n));
}

int SetType(const std::string &path, const std::string &value, int flags = 0)
{
    return ErrnoOf([&] { return setxattr(path.c_str(), kType, value.data(), value.size(), flags); });
}

TEST_F(MountTest, TheTypeIsAnExtendedAttributeAndTheLockAWriteBit)
{
    D64Image disk;
    disk.Format("typed");
    disk.AddFile("prog", Pattern(10));
    disk.AddFile("log", Pattern(20, 1), D64Image::kClosed | D64Image::kLocked | D64Image::kSeq);
    disk.AddFile("records", Pattern(30, 2), D64Image::kClosed | D64Image::kRel);
    D64Image::Entry art;
    art.type = D64Image::kClosed | D64Image::kDel;
    art.name = D64Image::HostName("art line");
    disk.AddEntry(art);
    disk.Save(Path("disk.d64"));
    Mount("disk.d64");

    EXPECT_EQ(Sh("ls " + mnt).out, "log\nprog\nrecords\n") << "a DEL entry is no file of the folder";
    EXPECT_EQ(TypeOf(M("prog")), "PRG");
    EXPECT_EQ(TypeOf(M("LOG")), "SEQ");
    EXPECT_EQ(TypeOf(M("records")), "REL");
    char names[64];
    ssize_t n = listxattr(M("prog").c_str(), names, sizeof names);
    EXPECT_EQ(std::string(names, n > 0 ? static_cast<size_t>(n) : 0), std::string(kType, sizeof kType));

    const struct {
        const char *file, *value;
        int flags, error;
        const char *after;
    } cases[] = {
        {"prog", "usr", 0, 0, "USR"},
        {"prog", "SEQ", XATTR_REPLACE, 0, "SEQ"},
        {"prog", "del", XATTR_CREATE, EEXIST, "SEQ"},
        {"prog", "rel", 0, EINVAL, "SEQ"},
        {"prog", "exe", 0, EINVAL, "SEQ"},
        {"records", "prg", 0, EINVAL, "REL"},
        {"log", "prg", 0, 0, "PRG"}, // a locked file takes another type, as it takes another name
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.value);
        EXPECT_EQ(SetType(M(c.file), c.value, c.flags), c.error);
        EXPECT_EQ(TypeOf(M(c.file)), c.after);
    }
    EXPECT_EQ(ErrnoOf([&] { return setxattr(M("prog").c_str(), "user.other", "x", 1, 0); }), ENOTSUP);
    EXPECT_EQ(ErrnoOf([&] { return static_cast<int>(getxattr(M("prog").c_str(), "user.other", names, 8)); }),
              ENODATA);
    EXPECT_EQ(ErrnoOf([&] { return removexattr(M("prog").c_str(), kType); }), EPERM);

    // chmod a-w locks, u+w unlocks; ls -l and stat show the lock as before.
    Run("chmod a-w " + Q("prog") + " && chmod u+w " + Q("log"));
    EXPECT_EQ(Sh("stat -c '%n %a' " + Q("prog") + " " + Q("log")).out, M("prog") + " 444\n" + M("log") + " 644\n");
    EXPECT_EQ(ErrnoOf([&] { return unlink(M("prog").c_str()); }), EPERM);
    Run("chmod 0600 " + Q("log")); // write bits left: nothing changes
    EXPECT_EQ(Sh("stat -c %a " + Q("log")).out, "644\n");
    // A file open for writing has its type too.
    int fd = open(M("new").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(TypeOf(M("new")), "PRG");
    close(fd);
    EXPECT_EQ(Unmount(), 0) << Log();

    std::vector<D64Image::Entry> dir = D64Image::Load(Path("disk.d64")).Directory();
    ASSERT_EQ(dir.size(), 5u);
    EXPECT_EQ(dir[0].type, D64Image::kClosed | D64Image::kLocked | D64Image::kSeq);
    EXPECT_EQ(dir[1].type, D64Image::kClosed | D64Image::kPrg);
    EXPECT_EQ(dir[2].type, D64Image::kClosed | D64Image::kRel);
    EXPECT_EQ(dir[3].type, D64Image::kClosed | D64Image::kDel);
}

} // namespace
