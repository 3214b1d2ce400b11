/*
 * Measures the least that one exchange between two threads of control can cost, once over message
 * ports and once over a mutex with two condition variables. Each constructor starts the partner,
 * and RoundTrip then hands it one turn and blocks until the turn comes back. One exchange is under
 * way at a time, so a single message or flag is enough.
 */
#include "floor.h"

#include <cstdio>
#include <cstdlib>

#include <host/host.h>
#include <proto/exec.h>

namespace bench {

namespace {

// The echo task never ends, like a handler; the program's exit takes it.
void Echo(APTR data)
{
    auto **port = static_cast<struct MsgPort **>(data);
    struct MsgPort *mine = CreateMsgPort();
    if (mine == nullptr) {
        std::fprintf(stderr, "tarnex_bench: the echo task has no port\n");
        std::exit(1);
    }
    *port = mine;
    for (;;) {
        WaitPort(mine);
        // One wakeup may stand for several messages, so the port is emptied before waiting again.
        while (struct Message *message = GetMsg(mine))
            ReplyMsg(message);
    }
}

} // namespace

PortEcho::PortEcho()
{
    replyPort_ = CreateMsgPort();
    struct Task *task = HostStartTask(reinterpret_cast<CONST_STRPTR>("bench echo"), FALSE, Echo, &echoPort_);
    // Waiting on its port, the task has published it.
    if (replyPort_ == nullptr || !HostWaitQuiescent(task)) {
        std::fprintf(stderr, "tarnex_bench: no echo task\n");
        std::exit(1);
    }
    message_.mn_ReplyPort = replyPort_;
    message_.mn_Length = sizeof message_;
}

void PortEcho::RoundTrip()
{
    PutMsg(echoPort_, &message_);
    WaitPort(replyPort_);
    // WaitPort leaves the reply queued. Without this GetMsg the next trip would return at once,
    // with the message still on the list.
    GetMsg(replyPort_);
}

ThreadEcho::ThreadEcho()
{
    // Started in the body, when the mutex, conditions and flags it uses already exist.
    echo_ = std::thread([this] {
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock_);
                toEcho_.wait(guard, [this] { return echoTurn_ || stop_; });
                if (stop_)
                    return;
                echoTurn_ = false;
            }
            toCaller_.notify_one();
        }
    });
}

ThreadEcho::~ThreadEcho()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    toEcho_.notify_one();
    echo_.join();
}

void ThreadEcho::RoundTrip()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        echoTurn_ = true;
    }
    toEcho_.notify_one();
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate also covers an answer that came before this wait began.
    toCaller_.wait(guard, [this] { return !echoTurn_; });
}

} // namespace bench
