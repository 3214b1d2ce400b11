/*
 * Provides three minimal exchanges of a request and its answer: over message ports, as DOS packets
 * and between plain threads. Each class starts its partner in the constructor, makes one exchange
 * per RoundTrip() and ends the partner in the destructor, by an empty message, an ACTION_DIE
 * packet or a flag. Each waits for the partner to finish before the state they share goes away.
 */
#include "floor.h"

#include <cstdio>
#include <cstdlib>

#include <dos/dosextens.h>
#include <host/client.h>
#include <host/host.h>
#include <proto/exec.h>

namespace bench {

namespace {

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "tarnex_bench: %s\n", what);
    std::exit(1);
}

// Replies to every message; one of no length is the last.
void Echo(APTR data)
{
    // The argument is the address of the caller's echoPort_, filled in below once the port exists.
    auto **port = static_cast<struct MsgPort **>(data);
    struct MsgPort *mine = CreateMsgPort();
    if (mine == nullptr)
        Fail("the echo task has no port");
    *port = mine;
    for (bool last = false; !last;) {
        WaitPort(mine);
        // One wake-up can stand for several messages, so the queue is emptied before waiting
        // again.
        while (struct Message *message = GetMsg(mine)) {
            // The length is read before the reply, because afterwards the message belongs to its
            // sender again.
            last = last || message->mn_Length == 0;
            ReplyMsg(message);
        }
    }
    DeleteMsgPort(mine);
}

// Answers every packet on its process port; ACTION_DIE is the last.
void AnswerPackets(APTR)
{
    struct MsgPort *mine = &reinterpret_cast<struct Process *>(FindTask(nullptr))->pr_MsgPort;
    for (bool last = false; !last;) {
        WaitPort(mine);
        while (struct Message *message = GetMsg(mine)) {
            auto *packet = reinterpret_cast<struct DosPacket *>(message->mn_Node.ln_Name);
            last = last || packet->dp_Type == ACTION_DIE;
            // The reply port is saved before dp_Port is overwritten with this process's own port,
            // as a returned packet carries it.
            struct MsgPort *reply = packet->dp_Port;
            packet->dp_Port = mine;
            packet->dp_Res1 = DOSTRUE;
            packet->dp_Res2 = 0;
            PutMsg(reply, packet->dp_Link);
        }
    }
}

} // namespace

PortEcho::PortEcho()
{
    // A port signals the task that created it, so RoundTrip() has to be called from the task that
    // built this object.
    replyPort_ = CreateMsgPort();
    task_ = HostStartTask(reinterpret_cast<CONST_STRPTR>("bench echo"), FALSE, Echo, &echoPort_);
    // Waiting on its port, the task has published it.
    if (replyPort_ == nullptr || !HostWaitQuiescent(task_))
        Fail("no echo task");
    message_.mn_ReplyPort = replyPort_;
    message_.mn_Length = sizeof message_;
}

PortEcho::~PortEcho()
{
    message_.mn_Length = 0;
    RoundTrip();
    HostWaitEnded(task_);
    DeleteMsgPort(replyPort_);
}

void PortEcho::RoundTrip()
{
    PutMsg(echoPort_, &message_);
    WaitPort(replyPort_);
    GetMsg(replyPort_);
}

PacketEcho::PacketEcho()
{
    task_ = HostStartTask(reinterpret_cast<CONST_STRPTR>("bench packets"), TRUE, AnswerPackets, nullptr);
    port_ = &reinterpret_cast<struct Process *>(task_)->pr_MsgPort;
}

PacketEcho::~PacketEcho()
{
    HostDoPacket(port_, ACTION_DIE, 0, 0, 0, 0, nullptr);
    HostWaitEnded(task_);
}

void PacketEcho::RoundTrip()
{
    if (HostDoPacket(port_, ACTION_NIL, 0, 0, 0, 0, nullptr) != DOSTRUE)
        Fail("a packet was not answered");
}

ThreadEcho::ThreadEcho()
{
    echo_ = std::thread([this] {
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock_);
                // The condition is tested under the mutex, so a turn handed over before this wait
                // began is not lost and a spurious wake-up does nothing.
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
    // If the echo thread has already taken the turn, the condition holds at once and no wait
    // happens.
    toCaller_.wait(guard, [this] { return !echoTurn_; });
}

} // namespace bench
