// Locks through the real handler: what a lock holds, the chain of the
// volume's locks, the conflict rule on files, releasing, and the check of a
// lock given as the directory of a lookup.
#include <gtest/gtest.h>

#include <vector>

#include <host/host.h>

#include "constants.h"
#include "handler_harness.h"
#include "handler_state.h"
#include "scenario.h"

namespace {

class Locks : public Scenario {
protected:
    D64Image disk = Formatted("Games");

    void SetUp() override
    {
        disk.AddFile("hello", Bytes(600));
        disk.AddFile("other", Bytes(300, 9));
        Start(disk);
    }

    static struct FileLock *Of(BPTR lock) { return static_cast<struct FileLock *>(BADDR(lock)); }

    // The mounted volume's chain, newest first.
    static std::vector<struct FileLock *> Chain()
    {
        std::vector<struct FileLock *> locks;
        for (IPTR l = hs.curVolume->vr_LockList; l; l = static_cast<IPTR>(reinterpret_cast<struct FileLock *>(l)->fl_Link))
            locks.push_back(reinterpret_cast<struct FileLock *>(l));
        return locks;
    }

    LONG KeyOf(const char *name) const
    {
        D64Image::Ts first = disk.Find(name).first;
        return first.track * 256 + first.sector;
    }
};

TEST_F(Locks, LockHoldsKeyAccessPortAndVolumeAndJoinsTheChainAtTheFront)
{
    struct Case {
        const char *name;
        LONG access;
        LONG key;
    } cases[] = {
        {"", SHARED_LOCK, KEY_ROOT},
        {"hello", EXCLUSIVE_LOCK, KeyOf("hello")},
        {"other", SHARED_LOCK, KeyOf("other")},
        {"$", SHARED_LOCK, KEY_LISTING},
        {"$d64", EXCLUSIVE_LOCK, KEY_IMAGE},
        {"$opt", SHARED_LOCK, KEY_OPTIMIZE},
        {"Disk.info", SHARED_LOCK, KEY_ICON},
    };
    std::vector<struct FileLock *> made;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BPTR lock = Locate(c.name, c.access);
        ASSERT_NE(lock, 0u) << res2;
        struct FileLock *l = Of(lock);
        EXPECT_EQ(l->fl_Key, c.key);
        EXPECT_EQ(l->fl_Access, c.access);
        EXPECT_EQ(l->fl_Task, HandlerPort(handler));
        EXPECT_EQ(l->fl_Volume, MKBADDR(hs.curDosList));
        made.insert(made.begin(), l);
        EXPECT_EQ(Chain(), made);
    }
    for (struct FileLock *l : made)
        FreeLock(MKBADDR(l));
    EXPECT_EQ(hs.curVolume->vr_LockList, 0u);
}

// The rule on a file: any number of shared locks, an exclusive one alone.
// An access other than shared or exclusive counts as shared and is kept.
TEST_F(Locks, ConflictRuleOnFiles)
{
    const LONG ODD = 5;
    struct Case {
        LONG first;
        LONG second;
        bool granted;
    } cases[] = {
        {SHARED_LOCK, SHARED_LOCK, true},
        {SHARED_LOCK, EXCLUSIVE_LOCK, false},
        {EXCLUSIVE_LOCK, SHARED_LOCK, false},
        {EXCLUSIVE_LOCK, EXCLUSIVE_LOCK, false},
        {ODD, SHARED_LOCK, true},
        {SHARED_LOCK, ODD, true},
        {ODD, ODD, true},
        {ODD, EXCLUSIVE_LOCK, false},
        {EXCLUSIVE_LOCK, ODD, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        BPTR first = Locate("hello", c.first);
        ASSERT_NE(first, 0u) << res2;
        EXPECT_EQ(Of(first)->fl_Access, c.first);
        BPTR second = Locate("hello", c.second);
        if (c.granted) {
            EXPECT_NE(second, 0u) << res2;
            if (second) {
                EXPECT_EQ(Of(second)->fl_Access, c.second);
            }
        } else {
            EXPECT_EQ(second, 0u);
            EXPECT_EQ(res2, ERROR_OBJECT_IN_USE);
        }
        // Another file is not touched by the rule.
        BPTR other = Locate("other", EXCLUSIVE_LOCK);
        EXPECT_NE(other, 0u) << res2;
        for (BPTR lock : {first, second, other})
            if (lock)
                FreeLock(lock);
        EXPECT_EQ(hs.curVolume->vr_LockList, 0u);
    }
}

TEST_F(Locks, ExclusiveAfterTheSharedLocksAreGone)
{
    BPTR a = Locate("hello");
    BPTR b = Locate("hello");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(Locate("hello", EXCLUSIVE_LOCK), 0u);
    FreeLock(a);
    EXPECT_EQ(Locate("hello", EXCLUSIVE_LOCK), 0u);
    FreeLock(b);

    // A file open for reading holds a shared lock in the same chain.
    struct FileHandle *fh = Open(ACTION_FINDINPUT, "hello");
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(Locate("hello", EXCLUSIVE_LOCK), 0u);
    EXPECT_EQ(res2, ERROR_OBJECT_IN_USE);
    ASSERT_EQ(End(fh), DOSTRUE);

    BPTR only = Locate("hello", EXCLUSIVE_LOCK);
    ASSERT_NE(only, 0u) << res2;
    EXPECT_EQ(Locate("hello"), 0u);
    EXPECT_EQ(res2, ERROR_OBJECT_IN_USE);
    FreeLock(only);
}

// The root and the virtual files are never tested against other locks.
TEST_F(Locks, RootAndVirtualFilesNeverConflict)
{
    std::vector<BPTR> held;
    for (const char *name : {"$", "$d64", "Disk.info"}) {
        SCOPED_TRACE(name);
        for (LONG access : {EXCLUSIVE_LOCK, EXCLUSIVE_LOCK, SHARED_LOCK}) {
            BPTR lock = Locate(name, access);
            EXPECT_NE(lock, 0u) << res2;
            held.push_back(lock);
        }
    }
    for (int i = 0; i < 3; i++) {
        BPTR root = Locate("");
        EXPECT_NE(root, 0u) << res2;
        held.push_back(root);
    }
    for (BPTR lock : held)
        if (lock)
            FreeLock(lock);
}

// The rule looks at the mounted volume's locks only: a file in the same
// place on another disk is free while the first disk's lock is retained.
TEST_F(Locks, ConflictsOnlyWithLocksOfTheMountedVolume)
{
    BPTR first = Locate("hello", EXCLUSIVE_LOCK);
    ASSERT_NE(first, 0u);
    Remove();
    D64Image other = disk;
    other.SetDiskName("Tools");
    Insert(other);
    ASSERT_NE(hs.curVolume, nullptr);
    BPTR second = Locate("hello", EXCLUSIVE_LOCK);
    ASSERT_NE(second, 0u) << res2;
    EXPECT_EQ(Of(second)->fl_Key, Of(first)->fl_Key);
    FreeLock(second);
    FreeLock(first);
}

TEST_F(Locks, ReleaseUnlinksFromAnyPlaceAndASecondReleaseChangesNothing)
{
    struct HostMemStats level = HandlerMemory(handler);
    BPTR a = Locate("");
    BPTR b = Locate("hello");
    BPTR c = Locate("$");
    ASSERT_TRUE(a && b && c);

    FreeLock(b);
    EXPECT_EQ(Chain(), (std::vector<struct FileLock *>{Of(c), Of(a)}));
    FreeLock(b);
    EXPECT_EQ(Chain(), (std::vector<struct FileLock *>{Of(c), Of(a)}));
    FreeLock(c);
    EXPECT_EQ(Chain(), std::vector<struct FileLock *>{Of(a)});
    FreeLock(a);
    EXPECT_TRUE(Chain().empty());
    FreeLock(a);
    EXPECT_TRUE(Chain().empty());
    struct HostMemStats now = HandlerMemory(handler);
    EXPECT_EQ(now.hms_LiveBlocks, level.hms_LiveBlocks);
    EXPECT_EQ(now.hms_LiveBytes, level.hms_LiveBytes);
}

// A lock as the directory of a lookup: none or the root will do; a lock on
// a file or a virtual file contains nothing.
TEST_F(Locks, DirectoryOfALookupMustBeTheRoot)
{
    struct Case {
        const char *dir;
        SIPTR error;
    } cases[] = {
        {"", 0},
        {"other", ERROR_OBJECT_WRONG_TYPE},
        {"$", ERROR_OBJECT_WRONG_TYPE},
        {"$d64", ERROR_OBJECT_WRONG_TYPE},
        {"Disk.info", ERROR_OBJECT_WRONG_TYPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        BPTR dir = Locate(c.dir);
        ASSERT_NE(dir, 0u) << res2;
        BPTR found = Locate("hello", SHARED_LOCK, dir);
        if (c.error == 0) {
            EXPECT_NE(found, 0u) << res2;
            FreeLock(found);
        } else {
            EXPECT_EQ(found, 0u);
            EXPECT_EQ(res2, c.error);
        }
        FreeLock(dir);
    }
}

TEST_F(Locks, NoMemoryForALockChangesNothing)
{
    BPTR kept = Locate("other");
    ASSERT_NE(kept, 0u);
    struct HostMemStats level = HandlerMemory(handler);
    for (const char *name : {"", "hello", "$"}) {
        SCOPED_TRACE(name);
        HostFailAlloc(HOST_SCOPE_HANDLERS, sizeof(struct FileLock), 0, 1);
        EXPECT_EQ(Locate(name), 0u);
        EXPECT_EQ(res2, ERROR_NO_FREE_STORE);
        struct HostMemStats now = HandlerMemory(handler);
        EXPECT_EQ(now.hms_Failures, level.hms_Failures + 1) << "the fault was not met";
        EXPECT_EQ(now.hms_LiveBlocks, level.hms_LiveBlocks);
        EXPECT_EQ(Chain(), std::vector<struct FileLock *>{Of(kept)});
        level = now;
    }
    BPTR lock = Locate("hello");
    EXPECT_NE(lock, 0u) << res2;
    FreeLock(lock);
    FreeLock(kept);
}

} // namespace
