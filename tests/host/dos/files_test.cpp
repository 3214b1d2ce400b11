// Host files through Open/ExamineFH/Read/Write/Close, the records of
// AllocDosObject, and IoErr kept per task.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <host/host.h>
#include <proto/dos.h>
#include <proto/exec.h>

namespace {

// Gives each test a fresh directory and the path of a file in it that does not exist yet. Tests
// that need the file create it; OpenRefusals relies on its absence.
class HostFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X characters in place, so dir_ holds the real directory name
        // only after that call, and path_ must be built from it afterwards.
        dir_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/tarnex-files-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        path_ = dir_ + "/icon.info";
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so the file goes first. Where a test made no
        // file, remove fails and the result is ignored.
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
    std::string path_;
};

TEST_F(HostFile, ExamineAndReadAWholeFile)
{
    std::vector<UBYTE> data(1000);
    // Neighbouring bytes differ, so data shifted by a few places would be noticed. The cast wraps:
    // index 36 gives 255, index 37 gives 262, stored as 6.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<UBYTE>(i * 7 + 3);
    FILE *f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);

    // The baseline is taken before Open, so the closing comparison covers the file handle as well
    // as the FileInfoBlock.
    struct HostMemStats before, after;
    HostMemGetStats(FindTask(nullptr), &before);
    BPTR fh = Open(path_.c_str(), MODE_OLDFILE);
    ASSERT_NE(fh, 0u);
    auto *fib = static_cast<struct FileInfoBlock *>(AllocDosObject(DOS_FIB, nullptr));
    ASSERT_EQ(ExamineFH(fh, fib), DOSTRUE);
    EXPECT_EQ(fib->fib_Size, 1000);
    // 1000 bytes fill one 512-byte block and part of a second, and the count rounds up.
    EXPECT_EQ(fib->fib_NumBlocks, 2);
    EXPECT_EQ(fib->fib_DirEntryType, ST_FILE);
    EXPECT_EQ(fib->fib_EntryType, ST_FILE);
    // The name is stored with its length in byte 0, 9 for "icon.info", and its text from byte 1.
    // The next check also needs a terminating zero after the text.
    EXPECT_EQ(fib->fib_FileName[0], 9);
    EXPECT_EQ(std::string(fib->fib_FileName + 1), "icon.info");

    std::vector<UBYTE> got(1200, 0);
    // Asking for 1200 bytes of a 1000-byte file is no error: Read returns the count it got, and
    // the following call returns 0.
    EXPECT_EQ(Read(fh, got.data(), 1200), 1000);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
    EXPECT_EQ(Read(fh, got.data(), 10), 0) << "at the end";
    EXPECT_EQ(Close(fh), DOSTRUE);
    // A zero handle is accepted and reported as success.
    EXPECT_EQ(Close(0), DOSTRUE);
    FreeDosObject(DOS_FIB, fib);
    HostMemGetStats(FindTask(nullptr), &after);
    EXPECT_EQ(after.hms_LiveBytes, before.hms_LiveBytes);
}

TEST_F(HostFile, WritesANewFile)
{
    BPTR fh = Open(path_.c_str(), MODE_NEWFILE);
    ASSERT_NE(fh, 0u);
    EXPECT_EQ(Write(fh, "tarnex", 6), 6);
    // The file is closed before the host's stdio reads it back, so the written bytes have to be
    // there by then.
    EXPECT_EQ(Close(fh), DOSTRUE);
    // The zeroed buffer terminates the text for the string comparison. It is larger than the 6
    // bytes expected, so surplus bytes in the file would raise the fread count.
    char buf[16] = {};
    FILE *f = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 6u);
    std::fclose(f);
    EXPECT_STREQ(buf, "tarnex");
}

TEST_F(HostFile, OpenRefusals)
{
    // The second row fails because its parent directory is missing, although the mode may create a
    // file. The last row names a missing file too, yet expects the error for the unknown mode, so
    // the mode is judged before the path.
    struct {
        std::string path;
        LONG mode;
        LONG error;
    } cases[] = {
        {path_, MODE_OLDFILE, ERROR_OBJECT_NOT_FOUND},
        {dir_ + "/no/such", MODE_NEWFILE, ERROR_OBJECT_NOT_FOUND},
        {dir_, MODE_OLDFILE, ERROR_OBJECT_WRONG_TYPE},
        {path_, 42, ERROR_ACTION_NOT_KNOWN},
    };
    for (const auto &c : cases) {
        // The first two rows expect the same error, so without the reset the second could pass on
        // what the first left behind.
        SetIoErr(0);
        EXPECT_EQ(Open(c.path.c_str(), c.mode), 0u) << c.path;
        EXPECT_EQ(IoErr(), c.error) << c.path;
    }
}

TEST(DosObjects, AreClearedCountedAndLinked)
{
    struct HostMemStats before, during, after;
    HostMemGetStats(FindTask(nullptr), &before);
    // types, sizes and objects share one index. DOS_STDPKT is last, which is why objects[3] is the
    // packet below.
    const ULONG types[] = {DOS_RDARGS, DOS_FIB, DOS_FILEHANDLE, DOS_STDPKT};
    const size_t sizes[] = {sizeof(struct RDArgs), sizeof(struct FileInfoBlock), sizeof(struct FileHandle),
                            sizeof(struct StandardPacket)};
    APTR objects[4];
    for (int i = 0; i < 4; i++) {
        objects[i] = AllocDosObject(types[i], nullptr);
        ASSERT_NE(objects[i], nullptr);
        // A standard packet comes with its message and packet already linked, so it is not all
        // zero and is checked separately.
        if (types[i] != DOS_STDPKT) {
            const auto *b = static_cast<const UBYTE *>(objects[i]);
            EXPECT_TRUE(std::all_of(b, b + sizes[i], [](UBYTE x) { return x == 0; })) << "type " << types[i];
        }
    }
    auto *sp = static_cast<struct StandardPacket *>(objects[3]);
    // The links run both ways: the receiver finds the packet through the message's name field, and
    // the answer is sent through dp_Link.
    EXPECT_EQ(sp->sp_Msg.mn_Node.ln_Name, reinterpret_cast<char *>(&sp->sp_Pkt));
    EXPECT_EQ(sp->sp_Pkt.dp_Link, &sp->sp_Msg);
    // An unknown type yields null, and the count of exactly four new blocks below shows that this
    // call kept no memory.
    EXPECT_EQ(AllocDosObject(DOS_CLI + 100, nullptr), nullptr);
    HostMemGetStats(FindTask(nullptr), &during);
    EXPECT_EQ(during.hms_LiveBlocks, before.hms_LiveBlocks + 4);
    for (int i = 0; i < 4; i++)
        FreeDosObject(types[i], objects[i]);
    HostMemGetStats(FindTask(nullptr), &after);
    EXPECT_EQ(after.hms_LiveBytes, before.hms_LiveBytes);
}

// Leaves the value of IoErr at the start in seen[0] and the value after SetIoErr in seen[1]. The
// caller's array must live until the task has ended.
void PlainTaskIoErr(APTR data)
{
    auto *seen = static_cast<LONG *>(data);
    seen[0] = IoErr();
    SetIoErr(ERROR_DISK_FULL);
    seen[1] = IoErr();
}

TEST(IoErr, BelongsToEachTask)
{
    SetIoErr(ERROR_OBJECT_NOT_FOUND);
    // For this thread, which has a Process, IoErr and pr_Result2 are the same value.
    EXPECT_EQ(reinterpret_cast<struct Process *>(FindTask(nullptr))->pr_Result2, ERROR_OBJECT_NOT_FOUND);
    // Starting at -1 keeps a slot that was not written from passing for the expected 0.
    LONG inThread[2] = {-1, -1};
    std::thread([&] {
        inThread[0] = IoErr();
        inThread[1] = SetIoErr(ERROR_DISK_FULL);
    }).join();
    EXPECT_EQ(inThread[0], 0);
    EXPECT_EQ(inThread[1], 0) << "SetIoErr returns the old value";

    LONG inTask[2] = {-1, -1};
    struct Task *task = HostStartTask("plain", FALSE, PlainTaskIoErr, inTask);
    HostWaitEnded(task);
    EXPECT_EQ(inTask[0], 0);
    EXPECT_EQ(inTask[1], ERROR_DISK_FULL);
    // Both other tasks set ERROR_DISK_FULL in the meantime, and this task's value is unchanged.
    EXPECT_EQ(IoErr(), ERROR_OBJECT_NOT_FOUND);
}

} // namespace
