// The read-error requester: when it is shown, what it asks, and how its
// answers and the remembered choices come back.
#include <gtest/gtest.h>

#include <cstring>

#include <host/host.h>
#include <proto/exec.h>

#include "disk.h"
#include "handler_state.h"

namespace {

// A mounted volume named GAMES and a client port, set up by hand.
class Requester : public ::testing::Test {
protected:
    // Zeroed, so the client's window pointer starts as 0, which lets requesters through.
    struct VolumeRecord volume = {};
    struct Process client = {};
    struct MsgPort port = {};

    void SetUp() override
    {
        const char name[] = "GAMES";
        // The name is stored with its length in front: sizeof counts the closing NUL, so 6 - 1 = 5
        // for GAMES. The copy takes the NUL along.
        volume.vr_Name[0] = sizeof name - 1;
        std::memcpy(&volume.vr_Name[1], name, sizeof name);
        hs.curVolume = &volume;
        client.pr_Task.tc_Node.ln_Type = NT_PROCESS;
        port.mp_Flags = PA_SIGNAL;
        port.mp_SigTask = &client.pr_Task;
        hs.requesterPort = &port;
    }
};

// The answer -1 says that nobody was asked and is distinct from 0, which is Abort All. The
// scripted 1 would come back if a requester were shown.
TEST_F(Requester, NoVolumeMountedMeansNoRequester)
{
    hs.curVolume = NULL;
    HostScriptRequester(1);
    EXPECT_EQ(AskReadError(358), -1);
    EXPECT_EQ(HostRequestCount(), 0u);
    EXPECT_EQ(HostLibraryOpenCount("intuition.library"), 0);
}

TEST_F(Requester, AsksWithVolumeTrackAndSector)
{
    HostScriptRequester(2);
    // Block 358 is one past 357, the first block of track 18, hence sector 1 in the text. The
    // answer is the gadget's number: 1 to 3 from the left, and 0 for the rightmost.
    EXPECT_EQ(AskReadError(358), 2);
    ASSERT_EQ(HostRequestCount(), 1u);
    struct HostRequest r = {};
    ASSERT_TRUE(HostRequestAt(0, &r));
    EXPECT_STREQ(r.hr_Title, "TARNEX Error");
    EXPECT_STREQ(r.hr_Text, "Volume GAMES has a\nread/write error on\ntrack 18, sector 1.");
    ASSERT_EQ(r.hr_NumGadgets, 4u);
    EXPECT_STREQ(r.hr_Gadgets[0], "Retry");
    EXPECT_STREQ(r.hr_Gadgets[1], "Ignore");
    EXPECT_STREQ(r.hr_Gadgets[2], "Ignore All");
    EXPECT_STREQ(r.hr_Gadgets[3], "Abort All");
    // intuition.library is held only while the requester is up.
    EXPECT_EQ(HostLibraryOpenCount("intuition.library"), 0);
}

TEST_F(Requester, ShowsTrackAndSectorOfEveryZone)
{
    struct {
        LONG block;
        const char *where;
    } cases[] = {{0, "track 1, sector 0."}, {357, "track 18, sector 0."}, {682, "track 35, sector 16."}};
    for (const auto &c : cases) {
        // Emptied for each case so that request 0 is the one just made.
        HostRequestsClear();
        AskReadError(c.block);
        struct HostRequest r = {};
        ASSERT_TRUE(HostRequestAt(0, &r));
        EXPECT_NE(std::strstr(r.hr_Text, c.where), nullptr) << r.hr_Text;
    }
}

TEST_F(Requester, RememberedChoicesAnswerWithoutAsking)
{
    // When both choices are set, Abort All wins: the last case gives 0, not 3.
    struct {
        UWORD ignoreAll, abortAll;
        LONG answer;
    } cases[] = {{1, 0, 3}, {0, 1, 0}, {1, 1, 0}};
    for (const auto &c : cases) {
        hs.ignoreAll = c.ignoreAll;
        hs.abortAll = c.abortAll;
        EXPECT_EQ(AskReadError(400), c.answer) << c.ignoreAll << c.abortAll;
    }
    EXPECT_EQ(HostRequestCount(), 0u);
}

// A library that is absent and one that is too old both end in -1, the same answer as with no
// volume mounted.
TEST_F(Requester, MissingIntuitionMeansNoRequester)
{
    HostSetLibraryVersion("intuition.library", 0);
    EXPECT_EQ(AskReadError(358), -1);
    HostSetLibraryVersion("intuition.library", 35); // older than the 36 asked for
    EXPECT_EQ(AskReadError(358), -1);
    EXPECT_EQ(HostRequestCount(), 0u);
}

// A window pointer of -1 is the AmigaDOS way for a process to refuse requesters. It may be looked
// up only when the port signals a task and that task is a process: a software-interrupt port keeps
// something else in mp_SigTask, and a plain Task has no pr_WindowPtr behind it.
TEST_F(Requester, WithheldOnlyFromSignallingProcessThatAskedForNone)
{
    struct Task plainTask = {};
    plainTask.tc_Node.ln_Type = NT_TASK;
    struct Case {
        const char *what;
        UBYTE flags;
        struct Task *task;
        APTR window;
        bool shown;
    } cases[] = {
        {"process asking for none", PA_SIGNAL, &client.pr_Task, (APTR)-1, false},
        {"process with a window pointer of 0", PA_SIGNAL, &client.pr_Task, NULL, true},
        {"process with another window pointer", PA_SIGNAL, &client.pr_Task, (APTR)&plainTask, true},
        {"software-interrupt port", PA_SOFTINT, &client.pr_Task, (APTR)-1, true},
        {"ignoring port", PA_IGNORE, &client.pr_Task, (APTR)-1, true},
        {"plain task", PA_SIGNAL, &plainTask, (APTR)-1, true},
    };
    for (const Case &c : cases) {
        HostRequestsClear();
        port.mp_Flags = c.flags;
        port.mp_SigTask = c.task;
        client.pr_WindowPtr = c.window;
        // Scripting Retry keeps the outcomes apart: 1 can only come from a shown requester, while
        // a withheld one answers 0, the same as Abort All.
        HostScriptRequester(1);
        LONG answer = AskReadError(358);
        EXPECT_EQ(HostRequestCount(), c.shown ? 1u : 0u) << c.what;
        EXPECT_EQ(answer, c.shown ? 1 : 0) << c.what;
        EXPECT_EQ(HostLibraryOpenCount("intuition.library"), 0) << c.what;
    }
}

} // namespace
