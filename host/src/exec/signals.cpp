// Signals: each task's masks are guarded by its own mutex, and Wait blocks on
// the task's condition variable until one of the awaited signals is there (a
// fiber lets the thread's other tasks run instead).
#include <mutex>

#include "internal.h"

namespace {

// Callers keep `n` within 0 to 31 before they shift, since a negative or too large shift count is
// undefined.
ULONG Bit(LONG n)
{
    return 1UL << n;
}

} // namespace

BYTE AllocSignal(LONG signalNum)
{
    struct Task *me = host::Self();
    host::TaskExtra &x = host::ExtraOf(me);
    {
        std::lock_guard<std::mutex> guard(x.lock);
        // Counted before the fault check, so a call that is made to fail still shows in
        // HostSignalAllocations.
        x.allocSignals++;
    }
    if (host::ShouldFailSignal())
        return -1;
    std::lock_guard<std::mutex> guard(x.lock);
    LONG got = -1;
    if (signalNum == -1) {
        // A free choice runs from bit 31 down to 16: with 31 and 30 taken it gives 29. The low 16
        // bits are had only by asking for their number.
        for (LONG n = 31; n >= 16 && got < 0; n--) {
            if ((me->tc_SigAlloc & Bit(n)) == 0)
                got = n;
        }
    } else if (signalNum >= 0 && signalNum <= 31 && (me->tc_SigAlloc & Bit(signalNum)) == 0) {
        got = signalNum;
    }
    if (got < 0)
        return -1;
    me->tc_SigAlloc |= Bit(got);
    me->tc_SigRecvd &= ~Bit(got); // a new signal starts cleared
    return static_cast<BYTE>(got);
}

VOID FreeSignal(LONG signalNum)
{
    // Also lets the -1 of a failed AllocSignal pass without effect.
    if (signalNum < 0 || signalNum > 31)
        return;
    struct Task *me = host::Self();
    host::TaskExtra &x = host::ExtraOf(me);
    std::lock_guard<std::mutex> guard(x.lock);
    me->tc_SigAlloc &= ~Bit(signalNum);
}

ULONG SetSignal(ULONG newSignals, ULONG signalSet)
{
    struct Task *me = host::Self();
    host::TaskExtra &x = host::ExtraOf(me);
    std::lock_guard<std::mutex> guard(x.lock);
    ULONG old = me->tc_SigRecvd;
    // Only bits in `signalSet` change: with 0x5 received, SetSignal(0x2, 0x3) leaves 0x6 and
    // returns 0x5. SetSignal(0, 0) just reads.
    me->tc_SigRecvd = (old & ~signalSet) | (newSignals & signalSet);
    return old;
}

ULONG Wait(ULONG signalSet)
{
    struct Task *me = host::Self();
    host::TaskExtra &x = host::ExtraOf(me);
    if (signalSet == 0)
        host::Fatal("Wait(0) would never return");
    if (x.forbidNest > 0)
        host::Fatal("Wait inside Forbid would stop every other task of the host");
    std::unique_lock<std::mutex> lock(x.lock);
    if ((me->tc_SigRecvd & signalSet) == 0) {
        // Set under the lock before blocking, because Signal reads the mask and `waiting` to
        // decide whether to ready the fiber.
        me->tc_SigWait = signalSet;
        me->tc_State = TS_WAIT;
        x.waiting = true;
        x.change.notify_all(); // for HostWaitQuiescent
        if (x.fiber != nullptr) {
            // The thread runs the other tasks until a signal readies this one.
            while ((me->tc_SigRecvd & signalSet) == 0) {
                // Another task of this thread may signal this one, and Signal needs the mutex.
                lock.unlock();
                host::SleepFiber(x.fiber);
                lock.lock();
            }
        }
        // A fiber finds the condition already true here; a plain thread blocks.
        x.change.wait(lock, [&] { return (me->tc_SigRecvd & signalSet) != 0; });
        x.waiting = false;
        me->tc_State = TS_RUN;
    }
    ULONG got = me->tc_SigRecvd & signalSet;
    // Signals not waited for stay pending: with 0x30 received, Wait(0x10) returns 0x10 and leaves
    // 0x20.
    me->tc_SigRecvd &= ~got;
    return got;
}

VOID Signal(struct Task *task, ULONG signalSet)
{
    if (task == nullptr)
        host::Fatal("Signal of no task");
    host::TaskExtra &x = host::ExtraOf(task);
    host::Fiber *ready = nullptr;
    {
        std::lock_guard<std::mutex> guard(x.lock);
        task->tc_SigRecvd |= signalSet;
        // Each round drops the lowest set bit, so 0x12 counts for bits 1 and 4.
        for (ULONG bits = signalSet; bits != 0; bits &= bits - 1)
            x.raised[__builtin_ctzl(bits)]++;
        if (x.waiting && (task->tc_SigRecvd & task->tc_SigWait) != 0)
            ready = x.fiber;
    }
    if (ready != nullptr)
        host::ReadyFiber(ready);
    // Waiters with different conditions share this variable, so all are woken to test their own.
    x.change.notify_all();
}

ULONG HostSignalCount(struct Task *task, LONG bit)
{
    if (bit < 0 || bit > 31)
        return 0;
    host::TaskExtra &x = host::ExtraOf(task);
    std::lock_guard<std::mutex> guard(x.lock);
    return x.raised[bit];
}

ULONG HostSignalAllocations(struct Task *task)
{
    host::TaskExtra &x = host::ExtraOf(task);
    std::lock_guard<std::mutex> guard(x.lock);
    return x.allocSignals;
}
