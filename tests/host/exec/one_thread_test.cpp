// Tasks on one thread (HostUseOneThread): each test runs its tasks from a
// thread of its own, which must outlive them.
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exec_support.h"

namespace {

struct Request {
    struct Message msg;
    int value;
    std::thread::id servedOn;
};

TEST(OneThread, AMessageIsServedAndAnsweredOnTheSendersThread)
{
    std::thread([] {
        HostUseOneThread();
        auto server = [] {
            struct MsgPort *port = &reinterpret_cast<struct Process *>(FindTask(nullptr))->pr_MsgPort;
            for (;;) {
                WaitPort(port);
                auto *r = reinterpret_cast<Request *>(GetMsg(port));
                r->servedOn = std::this_thread::get_id();
                bool last = r->value < 0;
                r->value *= 2;
                ReplyMsg(&r->msg);
                if (last)
                    return;
            }
        };
        struct Task *task = StartBody(server, true);
        struct MsgPort *serverPort = &reinterpret_cast<struct Process *>(task)->pr_MsgPort;
        struct MsgPort *reply = CreateMsgPort();
        ASSERT_NE(reply, nullptr);
        for (int value : {1, 2, 3, -1}) {
            Request r{};
            r.msg.mn_ReplyPort = reply;
            r.msg.mn_Length = sizeof r;
            r.value = value;
            PutMsg(serverPort, &r.msg);
            EXPECT_EQ(WaitPort(reply), &r.msg);
            EXPECT_EQ(GetMsg(reply), &r.msg);
            EXPECT_EQ(r.value, 2 * value);
            EXPECT_EQ(r.servedOn, std::this_thread::get_id());
        }
        HostWaitEnded(task);
        EXPECT_TRUE(HostTaskEnded(task));
        DeleteMsgPort(reply);
    }).join();
}

TEST(OneThread, StartedTasksRunInTurnOnlyOnceTheStarterWaits)
{
    std::thread([] {
        HostUseOneThread();
        std::vector<int> ran;
        auto first = [&] { ran.push_back(0); };
        auto second = [&] { ran.push_back(1); };
        auto third = [&] { ran.push_back(2); };
        StartBody(first);
        StartBody(second);
        struct Task *last = StartBody(third);
        EXPECT_TRUE(ran.empty()); // the starter keeps the thread until it waits
        HostWaitEnded(last);
        EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    }).join();
}

TEST(OneThread, QuiescenceAndEndAreSeenAsWithThreads)
{
    std::thread([] {
        HostUseOneThread();
        ULONG got = 0, left = 0;
        auto body = [&] {
            got = Wait(1UL << 20);
            left = SetSignal(0, 0);
        };
        struct Task *task = StartBody(body);
        ASSERT_TRUE(HostWaitQuiescent(task));
        EXPECT_EQ(task->tc_State, TS_WAIT);
        Signal(task, 1UL << 21); // not awaited: the task sleeps on
        ASSERT_TRUE(HostWaitQuiescent(task));
        EXPECT_FALSE(HostTaskEnded(task));
        Signal(task, 1UL << 20);
        EXPECT_EQ(got, 0UL); // readied, but not run before this thread waits
        HostWaitEnded(task);
        EXPECT_EQ(got, 1UL << 20);
        EXPECT_EQ(left, 1UL << 21);
        EXPECT_FALSE(HostWaitQuiescent(task));
    }).join();
}

TEST(OneThread, ASignalFromAnotherThreadWakesATaskOfTheSleepingThread)
{
    std::thread([] {
        HostUseOneThread();
        struct Task *me = FindTask(nullptr);
        BYTE answer = AllocSignal(-1);
        ASSERT_GE(answer, 0);
        ULONG got = 0;
        auto body = [&] {
            got = Wait(1UL << 22);
            Signal(me, 1UL << answer);
        };
        struct Task *task = StartBody(body);
        ASSERT_TRUE(HostWaitQuiescent(task));
        // Nothing here is ready until the other thread signals: this thread
        // sleeps in the Wait, and the signal wakes it to run the task.
        std::thread other([task] { Signal(task, 1UL << 22); });
        EXPECT_EQ(Wait(1UL << answer), 1UL << answer);
        EXPECT_EQ(got, 1UL << 22);
        other.join();
        HostWaitEnded(task);
        FreeSignal(answer);
    }).join();
}

TEST(OneThread, OtherThreadsKeepTheirOwnTasks)
{
    // A thread that did not ask for it still starts its tasks as threads.
    std::thread([] {
        HostUseOneThread();
        std::thread::id served;
        auto body = [&] { served = std::this_thread::get_id(); };
        std::thread([&] { RunAsTask(body); }).join();
        EXPECT_NE(served, std::this_thread::get_id());
    }).join();
}

// Fills and checks a buffer that covers the frames a switch below its
// caller used; counts the bytes found changed.
__attribute__((noinline)) void UseTheStackBelow(int *changed)
{
    unsigned char below[16384];
    std::memset(below, 0x5a, sizeof below);
    for (unsigned char b : below)
        *changed += b != 0x5a;
}

// Runs `exchange` from `depth` frames down, each holding a buffer that it
// fills before and checks after, then uses the stack the exchange's switches
// ran on; counts the bytes found changed.
template <class Exchange>
void FromDepth(int depth, int *changed, Exchange &exchange)
{
    unsigned char frame[112];
    std::memset(frame, depth, sizeof frame);
    if (depth > 0) {
        FromDepth(depth - 1, changed, exchange);
    } else {
        exchange();
        UseTheStackBelow(changed);
    }
    for (unsigned char b : frame)
        *changed += b != static_cast<unsigned char>(depth);
}

TEST(OneThread, ManySwitchesFromFramesOfEveryDepthLeaveEachStackAsItWas)
{
    // Each side leaves for the other from a depth of its own, so that every
    // switch lands among frames another switch left behind; a server that
    // ends gives its stack back, and the next one starts afresh.
    std::thread([] {
        HostUseOneThread();
        struct MsgPort *reply = CreateMsgPort();
        ASSERT_NE(reply, nullptr);
        int serverChanged = 0, clientChanged = 0, served = 0;
        for (int server = 0; server < 4; server++) {
            auto body = [&] {
                struct MsgPort *port = &reinterpret_cast<struct Process *>(FindTask(nullptr))->pr_MsgPort;
                bool last = false;
                for (int round = 0; !last; round++) {
                    auto serve = [&] {
                        WaitPort(port);
                        auto *r = reinterpret_cast<Request *>(GetMsg(port));
                        last = r->value < 0;
                        r->value++;
                        ReplyMsg(&r->msg);
                        served++;
                    };
                    FromDepth(round % 7, &serverChanged, serve);
                }
            };
            struct Task *task = StartBody(body, true);
            struct MsgPort *serverPort = &reinterpret_cast<struct Process *>(task)->pr_MsgPort;
            for (int round = 0; round < 500; round++) {
                Request r{};
                r.msg.mn_ReplyPort = reply;
                r.msg.mn_Length = sizeof r;
                r.value = round == 499 ? -2 : round;
                auto exchange = [&] {
                    PutMsg(serverPort, &r.msg);
                    WaitPort(reply);
                    GetMsg(reply);
                };
                FromDepth(round % 5, &clientChanged, exchange);
                ASSERT_EQ(r.value, round == 499 ? -1 : round + 1);
            }
            HostWaitEnded(task);
        }
        EXPECT_EQ(served, 4 * 500);
        EXPECT_EQ(serverChanged, 0);
        EXPECT_EQ(clientChanged, 0);
        DeleteMsgPort(reply);
    }).join();
}

} // namespace
