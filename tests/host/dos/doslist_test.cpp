// The DOS list lock between tasks, and what AddDosEntry refuses.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <host/client.h>
#include <proto/dos.h>
#include <proto/exec.h>

namespace {

// Builds an entry that is in no list yet. MEMF_CLEAR zeroes the fields not set here. The name is a
// separate BSTR allocation, so FreeEntry has two things to release, and the caller must take the
// node off the DOS list before that.
struct DosList *NewEntry(LONG type, const char *name)
{
    auto *node = static_cast<struct DosList *>(AllocVec(sizeof(struct DosList), MEMF_CLEAR));
    node->dol_Type = type;
    node->dol_Name = HostAllocBSTR(name);
    return node;
}

void FreeEntry(struct DosList *node)
{
    // The name goes first, because dol_Name cannot be read once the node is freed.
    HostFreeBSTR(node->dol_Name);
    FreeVec(node);
}

// Another task that takes the lock with LockDosList and keeps it until told.
class Holder {
public:
    // Returns only after the thread has set held_, so the caller's next statement meets a lock
    // that is really taken. The lambda keeps its own copy of flags for the unlock.
    explicit Holder(ULONG flags)
        : thread_([this, flags] {
              LockDosList(flags);
              held_.set_value();
              release_.get_future().wait();
              UnLockDosList(flags);
          })
    {
        held_.get_future().wait();
    }
    ~Holder()
    {
        // A test that called Release has already joined the thread; a second set_value would
        // throw. A test that leaves early through an ASSERT still gets its thread ended here.
        if (thread_.joinable())
            Release();
    }
    void Release()
    {
        // The join makes Release return after UnLockDosList, so the caller can try the lock at
        // once.
        release_.set_value();
        thread_.join();
    }

private:
    // The thread uses both promises as soon as it starts, so they must be declared, and thereby
    // constructed, before thread_.
    std::promise<void> held_;
    std::promise<void> release_;
    std::thread thread_;
};

TEST(DosList, AttemptFailsWhileAnotherTaskHoldsTheLock)
{
    // The holder has to be another thread: the task that owns the write lock may take it again, so
    // attempts from the same one would succeed.
    Holder writer(LDF_VOLUMES | LDF_WRITE);
    EXPECT_EQ(AttemptLockDosList(LDF_VOLUMES | LDF_WRITE), nullptr);
    EXPECT_EQ(AttemptLockDosList(LDF_VOLUMES | LDF_READ), nullptr);
    writer.Release();

    ASSERT_NE(AttemptLockDosList(LDF_VOLUMES | LDF_WRITE), nullptr);
    // The holder of the write lock may take it again.
    ASSERT_NE(AttemptLockDosList(LDF_VOLUMES | LDF_WRITE), nullptr);
    // Two successful attempts need two unlocks; with one left over, the reader below would wait
    // for the lock and its constructor would not return.
    UnLockDosList(LDF_VOLUMES | LDF_WRITE);
    UnLockDosList(LDF_VOLUMES | LDF_WRITE);

    Holder reader(LDF_VOLUMES | LDF_READ);
    ASSERT_NE(AttemptLockDosList(LDF_VOLUMES | LDF_READ), nullptr) << "readers share the lock";
    UnLockDosList(LDF_VOLUMES | LDF_READ);
    // This thread has given its own read lock back, so the refusal is due to the reader in the
    // other thread.
    EXPECT_EQ(AttemptLockDosList(LDF_VOLUMES | LDF_WRITE), nullptr);
    reader.Release();
}

TEST(DosList, LockDosListWaitsForTheWriter)
{
    ASSERT_NE(AttemptLockDosList(LDF_VOLUMES | LDF_WRITE), nullptr);
    std::promise<struct Task *> started;
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        // The task pointer is handed over before the lock call, since the waiter can do nothing
        // more once it sleeps there.
        started.set_value(FindTask(nullptr));
        LockDosList(LDF_VOLUMES | LDF_READ);
        got = true;
        UnLockDosList(LDF_VOLUMES | LDF_READ);
    });
    struct Task *task = started.get_future().get();
    // Without this wait, a false got could just mean that the waiter had not run yet.
    EXPECT_TRUE(HostWaitQuiescent(task)) << "the waiter sleeps in Wait";
    EXPECT_FALSE(got);
    UnLockDosList(LDF_VOLUMES | LDF_WRITE);
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(DosList, AddDosEntryRefusals)
{
    // The names in each pair differ only in case. That makes the second device a duplicate, while
    // the second volume is acceptable.
    struct DosList *dev = NewEntry(DLT_DEVICE, "DF0");
    struct DosList *twin = NewEntry(DLT_DEVICE, "df0");
    struct DosList *vol1 = NewEntry(DLT_VOLUME, "Work");
    struct DosList *vol2 = NewEntry(DLT_VOLUME, "WORK");

    HostFailAddDosEntry(1);
    // IoErr is reset before a call that should fail, so an older error cannot pass for the
    // expected one.
    SetIoErr(0);
    EXPECT_EQ(AddDosEntry(dev), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_EXISTS);
    EXPECT_FALSE(HostDosListContains(dev));
    EXPECT_EQ(AddDosEntry(dev), DOSTRUE) << "the refusal was for one call";
    EXPECT_TRUE(HostDosListContains(dev));

    SetIoErr(0);
    EXPECT_EQ(AddDosEntry(twin), DOSFALSE) << "device names compare without case";
    EXPECT_EQ(IoErr(), ERROR_OBJECT_EXISTS);
    EXPECT_FALSE(HostDosListContains(twin));

    EXPECT_EQ(AddDosEntry(vol1), DOSTRUE);
    EXPECT_EQ(AddDosEntry(vol2), DOSTRUE) << "volumes may share a name";

    struct DosList *head = LockDosList(LDF_VOLUMES | LDF_READ);
    ASSERT_NE(head, nullptr);
    struct DosList *first = FindDosEntry(head, "work", LDF_VOLUMES);
    // The search goes on behind the entry it is given, so passing the first match yields the other
    // volume. The test accepts either order.
    struct DosList *second = FindDosEntry(first, "work", LDF_VOLUMES);
    EXPECT_TRUE((first == vol1 && second == vol2) || (first == vol2 && second == vol1));
    EXPECT_EQ(FindDosEntry(second, "work", LDF_VOLUMES), nullptr);
    // The name exists, but as a device: the type mask decides as well as the name.
    EXPECT_EQ(FindDosEntry(head, "df0", LDF_VOLUMES | LDF_ASSIGNS), nullptr);
    EXPECT_EQ(FindDosEntry(head, "df0", LDF_DEVICES), dev);
    UnLockDosList(LDF_VOLUMES | LDF_READ);

    // The twin is left out because its AddDosEntry was refused and it is not in the list.
    for (struct DosList *n : {dev, vol1, vol2}) {
        EXPECT_EQ(RemDosEntry(n), DOSTRUE);
        EXPECT_FALSE(HostDosListContains(n));
    }
    EXPECT_EQ(RemDosEntry(dev), DOSFALSE);
    EXPECT_EQ(AddDosEntry(twin), DOSTRUE) << "the name is free again";
    EXPECT_EQ(RemDosEntry(twin), DOSTRUE);
    for (struct DosList *n : {dev, twin, vol1, vol2})
        FreeEntry(n);
}

} // namespace
