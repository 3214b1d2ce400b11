// The floor a packet round trip stands on: the same exchange of one message
// and its reply with nothing in between, on the platform's bare message
// ports and on plain threads.
#ifndef TARNEX_BENCH_FLOOR_H
#define TARNEX_BENCH_FLOOR_H

#include <condition_variable>
#include <mutex>
#include <thread>

#include <exec/exec.h>

namespace bench {

// A second host task that replies to every message it gets; the calling
// task sends with PutMsg and waits with WaitPort, as a client does. Started
// on a thread of HostUseOneThread, it is a fiber of that thread.
class PortEcho {
public:
    PortEcho();
    ~PortEcho(); // ends the task
    void RoundTrip();

private:
    struct Task *task_ = nullptr;
    struct MsgPort *echoPort_ = nullptr;
    struct MsgPort *replyPort_ = nullptr;
    struct Message message_ = {};
};

// A process that answers every packet at once, as a handler does, and the
// calling task sending it packets as the tools do (HostDoPacket).
class PacketEcho {
public:
    PacketEcho();
    ~PacketEcho(); // ends the process
    void RoundTrip();

private:
    struct MsgPort *port_ = nullptr;
    struct Task *task_ = nullptr;
};

// Two plain threads handing a turn to each other under a mutex, each woken
// through a condition variable of its own after the mutex is released.
class ThreadEcho {
public:
    ThreadEcho();
    ~ThreadEcho();
    void RoundTrip();

private:
    std::mutex lock_;
    std::condition_variable toEcho_;
    std::condition_variable toCaller_;
    bool echoTurn_ = false;
    bool stop_ = false;
    std::thread echo_;
};

} // namespace bench

#endif
