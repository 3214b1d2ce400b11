/*
 * Exercises the exec device calls against a small device that either completes a request inside
 * BeginIO or keeps it until a test releases or aborts it. Device() registers that device once for
 * the whole program, and its list of held requests is shared by the tests, so a test that holds a
 * request must also finish it. An Opened supplies the port and request; DoIO or SendIO passes the
 * request to BeginIO, and host::CompleteIO ends it. Most bodies run in a task of their own,
 * because ports and signals belong to the task that made them. The last test checks that misuse
 * ends the program with a fitting message.
 */
#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exec_support.h"

namespace {

const UWORD CMD_HOLD = CMD_NONSTD;       // kept until the test completes it
const UWORD CMD_HOLD_QUICK = CMD_NONSTD + 1; // kept, wrongly leaving IOF_QUICK set
// Positive, while exec's own IOERR_ codes are negative, so a refusal by the device can be told
// from a failed open.
const BYTE ERR_BADUNIT = 32;

// A device of the test's own: CMD_READ completes at once, CMD_HOLD waits for
// Release from any thread; unit 1 cannot be opened.
class TestDevice : public host::DeviceImpl {
public:
    struct Unit unit = {};
    // Guards held and the counting of aborts, since requests may be started, released and aborted
    // from different threads.
    std::mutex lock;
    std::vector<struct IORequest *> held;
    int aborts = 0;

    BYTE Open(ULONG unitNumber, struct IORequest *ior, ULONG) override
    {
        // The refusal comes before io_Unit is set; the returned code is expected to appear in
        // io_Error as well.
        if (unitNumber != 0)
            return ERR_BADUNIT;
        ior->io_Unit = &unit;
        return 0;
    }
    void Close(struct IORequest *) override {}
    void BeginIO(struct IORequest *ior) override
    {
        // Clearing IOF_QUICK announces that a reply message will follow. It must happen before the
        // request enters the list, because another thread may complete it from then on.
        // CMD_HOLD_QUICK skips that step to provoke the runtime's check.
        if (ior->io_Command == CMD_HOLD || ior->io_Command == CMD_HOLD_QUICK) {
            if (ior->io_Command == CMD_HOLD)
                ior->io_Flags &= ~IOF_QUICK;
            std::lock_guard<std::mutex> guard(lock);
            held.push_back(ior);
            return;
        }
        auto *req = reinterpret_cast<struct IOStdReq *>(ior);
        req->io_Actual = req->io_Length;
        // Any command other than CMD_READ and the two holding ones ends here with IOERR_NOCMD,
        // also completed at once.
        ior->io_Error = ior->io_Command == CMD_READ ? 0 : IOERR_NOCMD;
        host::CompleteIO(ior);
    }
    void AbortIO(struct IORequest *ior) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            aborts++;
            auto it = std::find(held.begin(), held.end(), ior);
            // The request is no longer held, so whoever removed it completes it; doing so here too
            // would complete it twice.
            if (it == held.end())
                return;
            held.erase(it);
        }
        // Erasing under the lock made this call the one that completes the request. CompleteIO
        // runs after the lock is released, so the task it wakes can use the device at once.
        ior->io_Error = IOERR_ABORTED;
        host::CompleteIO(ior);
    }
    size_t Held()
    {
        std::lock_guard<std::mutex> guard(lock);
        return held.size();
    }
    // Completes the oldest held request.
    void Release(BYTE error)
    {
        // The request is taken out under the lock and completed outside it, as in AbortIO. An
        // empty list is a test failure and returns without completing anything.
        struct IORequest *ior;
        {
            std::lock_guard<std::mutex> guard(lock);
            ASSERT_FALSE(held.empty());
            ior = held.front();
            held.erase(held.begin());
        }
        ior->io_Error = error;
        host::CompleteIO(ior);
    }
};

const char *const NAME = "exectest.device";

TestDevice &Device()
{
    // The static initialiser runs once even if several threads arrive together, so the name is
    // registered once. The device is not deleted, as the registration refers to it until the
    // program ends.
    static TestDevice *device = [] {
        auto *d = new TestDevice;
        host::RegisterDevice(NAME, 3, d);
        return d;
    }();
    return *device;
}

// A reply port and an opened request of the calling task.
struct Opened {
    // The members are initialised in this order, and the request needs the port. An Opened must be
    // created in the task that will wait on it, because CreateMsgPort takes a signal bit of the
    // calling task.
    struct MsgPort *port = CreateMsgPort();
    struct IORequest *ior = CreateIORequest(port, sizeof(struct IOStdReq));
    struct IOStdReq *req = reinterpret_cast<struct IOStdReq *>(ior);
    Opened()
    {
        // Makes sure the device is registered before it is opened by name.
        Device();
        EXPECT_EQ(OpenDevice(NAME, 0, ior, 0), 0);
    }
    ~Opened()
    {
        // Undone in reverse order. The request must be finished by now, as closing with one in
        // progress ends the program.
        CloseDevice(ior);
        DeleteIORequest(ior);
        DeleteMsgPort(port);
    }
    ULONG Mask() const { return 1UL << port->mp_SigBit; }
};

TEST(IO, OpenDeviceFailsForUnknownMissingAndRefusedAndCountsOpens)
{
    Device();
    RunAsTask([] {
        struct MsgPort *port = CreateMsgPort();
        struct IORequest *ior = CreateIORequest(port, sizeof(struct IOStdReq));
        ASSERT_NE(ior, nullptr);
        EXPECT_EQ(ior->io_Message.mn_ReplyPort, port);
        EXPECT_EQ(ior->io_Message.mn_Length, sizeof(struct IOStdReq));

        EXPECT_EQ(OpenDevice("nosuch.device", 0, ior, 0), IOERR_OPENFAIL);
        EXPECT_EQ(ior->io_Error, IOERR_OPENFAIL);
        EXPECT_EQ(OpenDevice(NAME, 1, ior, 0), ERR_BADUNIT);
        EXPECT_EQ(ior->io_Error, ERR_BADUNIT);
        EXPECT_EQ(ior->io_Device, nullptr);
        // The device stays registered but is treated as absent until the flag is taken back, so
        // the later open succeeds.
        HostSetDeviceMissing(NAME, TRUE);
        EXPECT_EQ(OpenDevice(NAME, 0, ior, 0), IOERR_OPENFAIL);
        HostSetDeviceMissing(NAME, FALSE);
        // None of the four failed opens may count.
        EXPECT_EQ(HostDeviceOpenCount(NAME), 0UL);

        ASSERT_EQ(OpenDevice(NAME, 0, ior, 0), 0);
        EXPECT_EQ(ior->io_Unit, &Device().unit);
        EXPECT_EQ(ior->io_Device->dd_Library.lib_Version, 3);
        EXPECT_EQ(HostDeviceOpenCount(NAME), 1UL);
        CloseDevice(ior);
        EXPECT_EQ(HostDeviceOpenCount(NAME), 0UL);
        EXPECT_EQ(ior->io_Device, nullptr);
        DeleteIORequest(ior);
        DeleteMsgPort(port);
        EXPECT_EQ(CreateIORequest(nullptr, sizeof(struct IOStdReq)), nullptr);
    });
}

TEST(IO, QuickDoIOLeavesNoReplyAndNoSignal)
{
    RunAsTask([] {
        Opened o;
        EXPECT_EQ(CheckIO(o.ior), o.ior); // a fresh request counts as done
        o.req->io_Command = CMD_READ;
        o.req->io_Length = 77;
        // The device completes CMD_READ inside BeginIO and leaves IOF_QUICK set, so no reply is
        // queued and the port is not signalled.
        EXPECT_EQ(DoIO(o.ior), 0);
        EXPECT_EQ(o.req->io_Actual, 77UL);
        o.req->io_Command = CMD_INVALID;
        EXPECT_EQ(DoIO(o.ior), IOERR_NOCMD);
        EXPECT_EQ(o.ior->io_Message.mn_Node.ln_Type, NT_REPLYMSG);
        EXPECT_EQ(GetMsg(o.port), nullptr);
        // SetSignal with two zeros changes nothing and returns the current signals.
        EXPECT_EQ(SetSignal(0, 0) & o.Mask(), 0UL);
    });
}

TEST(IO, DoIOOfAHeldCommandSleepsUntilTheDeviceCompletesIt)
{
    BYTE result = 0;
    bool portEmpty = false;
    // StartBody keeps a pointer to this lambda, so the lambda and the captured results must live
    // until HostWaitEnded.
    auto body = [&] {
        Opened o;
        o.req->io_Command = CMD_HOLD;
        result = DoIO(o.ior);
        portEmpty = GetMsg(o.port) == nullptr;
    };
    struct Task *task = StartBody(body);
    // Once the task sleeps, DoIO has passed the request to the device, and Release will find it in
    // the list.
    ASSERT_TRUE(HostWaitQuiescent(task));
    EXPECT_EQ(Device().Held(), 1u);
    EXPECT_FALSE(HostTaskEnded(task));
    Device().Release(5);
    HostWaitEnded(task);
    EXPECT_EQ(result, 5);
    EXPECT_TRUE(portEmpty); // DoIO took the reply back
}

TEST(IO, SendIOThenCheckIOAndWaitIOWhileAnotherThreadCompletes)
{
    RunAsTask([] {
        Opened o;
        o.req->io_Command = CMD_HOLD;
        SendIO(o.ior);
        EXPECT_EQ(CheckIO(o.ior), nullptr);
        // The join puts the completion before the next CheckIO, so its answer does not depend on
        // timing.
        std::thread([] { Device().Release(7); }).join();
        EXPECT_EQ(CheckIO(o.ior), o.ior);
        EXPECT_EQ(SetSignal(0, 0) & o.Mask(), o.Mask()); // the reply signalled the port
        EXPECT_EQ(WaitIO(o.ior), 7);
        EXPECT_EQ(GetMsg(o.port), nullptr); // WaitIO took the reply back

        // WaitIO that really has to wait: completed once this task sleeps.
        SendIO(o.ior);
        struct Task *me = FindTask(nullptr);
        std::thread completer([me] {
            // Waiting for the sleep ensures that WaitIO is already blocked when the reply comes;
            // otherwise it could find a finished request and return at once.
            HostWaitQuiescent(me);
            Device().Release(9);
        });
        // The first reply may have left its signal set, as WaitIO found that request already done.
        // Clearing it lets the second wait really sleep.
        SetSignal(0, o.Mask());
        EXPECT_EQ(WaitIO(o.ior), 9);
        completer.join();
        EXPECT_EQ(GetMsg(o.port), nullptr);
    });
}

TEST(IO, AbortIOEndsAHeldRequestAndLeavesADoneOneAlone)
{
    RunAsTask([] {
        Opened o;
        o.req->io_Command = CMD_HOLD;
        SendIO(o.ior);
        EXPECT_EQ(AbortIO(o.ior), 0);
        EXPECT_EQ(WaitIO(o.ior), IOERR_ABORTED);
        EXPECT_EQ(Device().Held(), 0u);
        // An unchanged counter shows that AbortIO looked at the request's state and did not call
        // the device.
        int abortsBefore = Device().aborts;
        EXPECT_EQ(AbortIO(o.ior), 0); // done: the device is not asked
        EXPECT_EQ(Device().aborts, abortsBefore);
        // Waiting again on a finished request returns at once with the error still stored in it.
        EXPECT_EQ(WaitIO(o.ior), IOERR_ABORTED);
    });
}

TEST(IO, MisusedRequestsAbort)
{
    UseDeathTestStyle();
    struct Case {
        const char *what;
        std::function<void(Opened &)> misuse;
        const char *message;
    };
    const Case cases[] = {
        {"sent while its reply is still queued",
         [](Opened &o) {
             o.req->io_Command = CMD_HOLD;
             // Release queues the reply, and no WaitIO takes it off the port. Reusing the request
             // now would put a message that is still in a list to a second use.
             SendIO(o.ior);
             Device().Release(0);
             SendIO(o.ior);
         },
         "SendIO of request .* still queued on its reply port"},
        {"DoIO while its reply is still queued",
         [](Opened &o) {
             o.req->io_Command = CMD_HOLD;
             SendIO(o.ior);
             Device().Release(0);
             o.req->io_Command = CMD_READ;
             DoIO(o.ior);
         },
         "DoIO of request .* still queued on its reply port"},
        {"sent while in progress",
         [](Opened &o) {
             o.req->io_Command = CMD_HOLD;
             SendIO(o.ior);
             SendIO(o.ior);
         },
         "SendIO of request .* still in progress"},
        {"completed twice",
         [](Opened &o) {
             // DoIO has finished the request by the time it returns, so the extra CompleteIO finds
             // nothing in progress.
             o.req->io_Command = CMD_READ;
             DoIO(o.ior);
             host::CompleteIO(o.ior);
         },
         "CompleteIO of request .* not in progress"},
        {"kept by the device with IOF_QUICK set",
         [](Opened &o) {
             o.req->io_Command = CMD_HOLD_QUICK;
             DoIO(o.ior);
         },
         "DoIO: the device kept request .* with IOF_QUICK still set"},
        {"closed while in progress",
         [](Opened &o) {
             o.req->io_Command = CMD_HOLD;
             SendIO(o.ior);
             CloseDevice(o.ior);
         },
         "CloseDevice of exectest.device with request .* still in progress"},
    };
    for (const Case &c : cases) {
        // The Opened is created inside the death statement, so the request and its misuse belong
        // to the child process. The message is a regular expression, with ".*" standing for the
        // part that names the request.
        EXPECT_DEATH(
            {
                Opened o;
                c.misuse(o);
            },
            c.message)
            << c.what;
    }
}

} // namespace
