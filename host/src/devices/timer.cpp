// timer.device and the host clock it runs on.
//
// The clock counts microseconds from 0. It is manual by default: only
// HostClockAdvance moves it, and that call completes every request that has
// fallen due, on the caller's thread, so a test decides exactly when the
// handler's timer fires. In real time (tools) it follows the host's
// monotonic clock and a background thread completes requests when due.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <devices/timer.h>

#include "standard.h"

namespace host {
namespace {

using Steady = std::chrono::steady_clock;

struct Clock {
    std::mutex lock;
    std::condition_variable wake; // real time switched, or a new first request
    bool realTime = false;
    UQUAD base = 0;        // the clock at `anchor` (manual: the clock itself)
    Steady::time_point anchor;
    bool threadStarted = false;
    // Held requests by due time; the sequence number keeps equal times in
    // the order they were sent.
    std::map<std::pair<UQUAD, UQUAD>, IORequest *> pending;
    UQUAD sequence = 0;

    UQUAD NowLocked() const
    {
        if (!realTime)
            return base;
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - anchor);
        return base + UQUAD(elapsed.count());
    }

    // Takes every request due by now out of the queue, in due order.
    std::vector<IORequest *> TakeDueLocked()
    {
        std::vector<IORequest *> due;
        UQUAD now = NowLocked();
        while (!pending.empty() && pending.begin()->first.first <= now) {
            due.push_back(pending.begin()->second);
            pending.erase(pending.begin());
        }
        return due;
    }
};

Clock &TheClock() { return Global<Clock>(); }

void CompleteAll(const std::vector<IORequest *> &due)
{
    for (IORequest *ior : due) {
        ior->io_Error = 0;
        CompleteIO(ior);
    }
}

// Completes requests on time while the clock runs in real time; sleeps on
// the condition variable otherwise. It lives as long as the process.
void RealTimeLoop()
{
    Clock &clock = TheClock();
    std::unique_lock<std::mutex> guard(clock.lock);
    for (;;) {
        if (!clock.realTime || clock.pending.empty()) {
            clock.wake.wait(guard);
            continue;
        }
        UQUAD first = clock.pending.begin()->first.first;
        UQUAD now = clock.NowLocked();
        if (first > now) {
            clock.wake.wait_for(guard, std::chrono::microseconds(first - now));
            continue;
        }
        std::vector<IORequest *> due = clock.TakeDueLocked();
        guard.unlock();
        CompleteAll(due);
        guard.lock();
    }
}

void SplitTime(UQUAD micros, TimeVal &tv)
{
    tv.tv_secs = ULONG(micros / 1000000);
    tv.tv_micro = ULONG(micros % 1000000);
}

class Timer : public DeviceImpl {
public:
    BYTE Open(ULONG unit, IORequest *, ULONG) override
    {
        return unit == UNIT_MICROHZ || unit == UNIT_VBLANK ? 0 : IOERR_OPENFAIL;
    }

    void Close(IORequest *) override {}

    void BeginIO(IORequest *ior) override
    {
        timerequest *tr = reinterpret_cast<timerequest *>(ior);
        Clock &clock = TheClock();
        switch (ior->io_Command) {
        case TR_ADDREQUEST: {
            UQUAD delay = UQUAD(tr->tr_time.tv_secs) * 1000000 + tr->tr_time.tv_micro;
            ior->io_Error = 0;
            if (delay == 0)
                break;
            // Held: the caller must wait for the reply.
            ior->io_Flags &= ~IOF_QUICK;
            std::lock_guard<std::mutex> guard(clock.lock);
            auto key = std::make_pair(clock.NowLocked() + delay, clock.sequence++);
            clock.pending.emplace(key, ior);
            if (clock.pending.begin()->first == key)
                clock.wake.notify_all();
            return;
        }
        case TR_GETSYSTIME: {
            UQUAD now;
            {
                std::lock_guard<std::mutex> guard(clock.lock);
                now = clock.NowLocked();
            }
            SplitTime(now, tr->tr_time);
            ior->io_Error = 0;
            break;
        }
        default:
            ior->io_Error = IOERR_NOCMD;
            break;
        }
        CompleteIO(ior);
    }

    void AbortIO(IORequest *ior) override
    {
        Clock &clock = TheClock();
        {
            std::lock_guard<std::mutex> guard(clock.lock);
            auto it = clock.pending.begin();
            while (it != clock.pending.end() && it->second != ior)
                ++it;
            if (it == clock.pending.end())
                return; // done already, or being completed right now
            clock.pending.erase(it);
        }
        ior->io_Error = IOERR_ABORTED;
        CompleteIO(ior);
    }
};

} // namespace

DeviceImpl &TimerDevice()
{
    static Timer *timer = new Timer;
    return *timer;
}

} // namespace host

using namespace host;

VOID HostClockSetRealTime(BOOL realTime)
{
    Clock &clock = TheClock();
    std::lock_guard<std::mutex> guard(clock.lock);
    bool wanted = realTime != FALSE;
    if (clock.realTime == wanted)
        return;
    // The clock goes on from where it stands, in either direction.
    clock.base = clock.NowLocked();
    clock.anchor = Steady::now();
    clock.realTime = wanted;
    if (wanted && !clock.threadStarted) {
        std::thread(RealTimeLoop).detach();
        clock.threadStarted = true;
    }
    clock.wake.notify_all();
}

UQUAD HostClockNow(VOID)
{
    Clock &clock = TheClock();
    std::lock_guard<std::mutex> guard(clock.lock);
    return clock.NowLocked();
}

VOID HostClockAdvance(ULONG secs, ULONG micros)
{
    Clock &clock = TheClock();
    std::vector<IORequest *> due;
    {
        std::lock_guard<std::mutex> guard(clock.lock);
        clock.base += UQUAD(secs) * 1000000 + micros;
        due = clock.TakeDueLocked();
        clock.wake.notify_all();
    }
    CompleteAll(due);
}

ULONG HostTimerPending(VOID)
{
    Clock &clock = TheClock();
    std::lock_guard<std::mutex> guard(clock.lock);
    return ULONG(clock.pending.size());
}
