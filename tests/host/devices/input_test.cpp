// input.device: every event of a written chain is logged in order and handed
// to the hook on the writer's thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <devices/input.h>
#include <devices/inputevent.h>
#include <host/host.h>
#include <proto/exec.h>

namespace {

// The two vectors run in parallel: `threads[i]` is the thread on which `events[i]` arrived.
struct Seen {
    std::vector<HostInputRecord> events;
    std::vector<std::thread::id> threads;
};

VOID Hook(const HostInputRecord *event, APTR user)
{
    auto *seen = static_cast<Seen *>(user);
    // Stores a copy, so the check after the write does not depend on how long the record behind
    // the pointer lives.
    seen->events.push_back(*event);
    seen->threads.push_back(std::this_thread::get_id());
}

bool Same(const HostInputRecord &a, const HostInputRecord &b)
{
    return a.hir_Class == b.hir_Class && a.hir_SubClass == b.hir_SubClass && a.hir_Code == b.hir_Code &&
           a.hir_Qualifier == b.hir_Qualifier;
}

TEST(InputDevice, WrittenChainIsLoggedInOrder)
{
    MsgPort *port = CreateMsgPort();
    auto *req = reinterpret_cast<IOStdReq *>(CreateIORequest(port, sizeof(IOStdReq)));
    ASSERT_EQ(OpenDevice("input.device", 0, reinterpret_cast<IORequest *>(req), 0), 0);
    Seen seen;
    HostSetInputHook(Hook, &seen);

    const HostInputRecord expected[] = {
        {IECLASS_DISKINSERTED, 0, 0, 0},
        {IECLASS_RAWKEY, 3, 0x45, 0x8001},
        {IECLASS_DISKREMOVED, 0, 0, 0},
    };
    InputEvent events[3] = {};
    for (int i = 0; i < 3; i++) {
        // The null link of the last event ends the chain, which also makes `events[2]` a complete
        // chain of its own.
        events[i].ie_NextEvent = i < 2 ? &events[i + 1] : nullptr;
        events[i].ie_Class = expected[i].hir_Class;
        events[i].ie_SubClass = expected[i].hir_SubClass;
        events[i].ie_Code = expected[i].hir_Code;
        events[i].ie_Qualifier = expected[i].hir_Qualifier;
    }
    // Two writes: the chain, then its last event alone.
    req->io_Command = IND_WRITEEVENT;
    req->io_Data = &events[0];
    // The length stays the same for both writes, though one delivers three events and the other
    // one: the links decide how many are taken.
    req->io_Length = 22;
    EXPECT_EQ(DoIO(reinterpret_cast<IORequest *>(req)), 0);
    req->io_Data = &events[2];
    EXPECT_EQ(DoIO(reinterpret_cast<IORequest *>(req)), 0);

    // Three events from the chain plus the repeated last one give four entries.
    const HostInputRecord *order[] = {&expected[0], &expected[1], &expected[2], &expected[2]};
    ASSERT_EQ(HostInputLogSize(), 4u);
    // Stops the test on a wrong count, since the loop indexes `seen` up to 3.
    ASSERT_EQ(seen.events.size(), 4u);
    for (ULONG i = 0; i < 4; i++) {
        HostInputRecord got;
        ASSERT_TRUE(HostInputLogEntry(i, &got));
        EXPECT_TRUE(Same(got, *order[i])) << "log entry " << i;
        EXPECT_TRUE(Same(seen.events[i], *order[i])) << "hook call " << i;
        // DoIO was called on this thread, so the hook must have run here too.
        EXPECT_EQ(seen.threads[i], std::this_thread::get_id());
    }
    HostInputRecord none;
    // The four entries have indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_FALSE(HostInputLogEntry(4, &none));

    // The hook holds the address of the local `seen`, which must not be written to once this
    // function has returned.
    HostSetInputHook(nullptr, nullptr);
    HostInputLogClear();
    EXPECT_EQ(HostInputLogSize(), 0u);

    req->io_Command = IND_ADDHANDLER;
    // An unsupported command reports its error and adds nothing to the log.
    EXPECT_EQ(DoIO(reinterpret_cast<IORequest *>(req)), IOERR_NOCMD);
    EXPECT_EQ(HostInputLogSize(), 0u);

    // Closed first because the same request is used for the next open. That open fails, so there
    // is nothing to close after it.
    CloseDevice(reinterpret_cast<IORequest *>(req));
    EXPECT_NE(OpenDevice("input.device", 1, reinterpret_cast<IORequest *>(req), 0), 0);
    DeleteIORequest(reinterpret_cast<IORequest *>(req));
    DeleteMsgPort(port);
}

} // namespace
