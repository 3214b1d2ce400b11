// Internal interfaces shared by the parts of the hosted runtime. Nothing
// outside host/src includes this.
#ifndef HOST_INTERNAL_H
#define HOST_INTERNAL_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <proto/exec.h>
#include <dos/dosextens.h>
#include <host/host.h>

namespace host {

// Runtime state is created on first use and never destroyed, so threads the
// test leaves running (a handler never ends) can still use it at exit.
template <class T>
T &Global()
{
    static T *instance = new T;
    return *instance;
}

// Prints the message and aborts: used for misuse of the platform that would
// corrupt memory on the real system (a message sent twice, a wrong FreeMem).
[[noreturn]] void Fatal(const char *fmt, ...);

// ---- Tasks ------------------------------------------------------------------
struct Fiber;

struct TaskExtra {
    std::mutex lock;                // guards the signal fields of the Task
    std::condition_variable change; // signals arrived, Wait entered, ended
    bool waiting = false;           // blocked in Wait()
    bool ended = false;             // entry returned
    bool handler = false;           // started by HostStartHandler
    int forbidNest = 0;             // Forbid() depth; touched only by the task itself
    std::string name;               // what tc_Node.ln_Name points to
    ULONG raised[32] = {};          // Signal() calls that carried each bit
    ULONG allocSignals = 0;         // AllocSignal() calls made
    Fiber *fiber = nullptr;         // set when the task runs on a thread of HostUseOneThread
};

// Every Task the host knows is the first member of one of these, so a Task
// or Process pointer leads to the extra state.
struct HostTask {
    struct Process proc;
    TaskExtra *extra;
};

TaskExtra &ExtraOf(struct Task *task);
// The calling thread's task (adopting the thread if needed).
struct Task *Self();
// Starts a new thread as a task (a fiber, on a thread of HostUseOneThread);
// `handler` marks it for HOST_SCOPE_HANDLERS.
struct Task *StartTask(const char *name, bool process, bool handler, void (*entry)(void *), void *data);
// The task the calling thread runs now.
void SetThreadTask(HostTask *t);

// Fibers (fibers.cpp). StartFiber makes the task a fiber of the calling
// thread, ready to run `body`; false when the thread runs no fibers.
bool StartFiber(HostTask *t, std::function<void()> body);
bool IsFiberOfThisThread(Fiber *f);
// Queues a fiber as ready to run, from any thread.
void ReadyFiber(Fiber *f);
// The running fiber gives the thread to the ready ones: SleepFiber until
// it is made ready again, YieldFiber until their turn is over.
void SleepFiber(Fiber *me);
void YieldFiber(Fiber *me);

// Fault injection: true when the operation must fail now.
bool ShouldFailAlloc(ULONG size);
bool ShouldFailSignal();

// The lock that exec's Forbid/Permit stand for: guards port lists and the
// progress state of I/O requests.
std::recursive_mutex &ExecLock();

// ---- Devices ------------------------------------------------------------------
// A device implementation behind OpenDevice. Its Device record is made by the
// host when it is registered.
class DeviceImpl {
public:
    virtual ~DeviceImpl() = default;
    // Returns 0 or an io_Error value (IOERR_OPENFAIL, TDERR_BadUnitNum...);
    // sets io_Unit when it keeps per-unit state.
    virtual BYTE Open(ULONG unit, struct IORequest *ior, ULONG flags) = 0;
    virtual void Close(struct IORequest *ior) = 0;
    // Runs the command: calls CompleteIO(ior) now, or later from any thread,
    // or keeps the request (a change interrupt). The request arrives with
    // ln_Type NT_MESSAGE and io_Flags as the caller set them; a device that
    // does not complete it before returning clears IOF_QUICK here. A kept
    // request is held by pointer, never linked by its node: exec takes a
    // linked node for one still queued on a port. Exec calls a device only
    // without holding ExecLock, so a device may call CompleteIO under a lock
    // of its own.
    virtual void BeginIO(struct IORequest *ior) = 0;
    // Takes a request still held back out of the device and completes it with
    // IOERR_ABORTED; does nothing for one that is not held.
    virtual void AbortIO(struct IORequest *ior) { (void)ior; }
};

void RegisterDevice(const char *name, UWORD version, DeviceImpl *impl);
// Registers timer.device and input.device once; OpenDevice calls it, so the
// devices exist in every program whatever the link keeps.
void RegisterStandardDevices();
// Ends a request: io_Error is set by the caller. With IOF_QUICK still set
// the caller of DoIO sees it done at once; otherwise it is replied to its
// reply port. Completing a request that is not in progress is fatal.
void CompleteIO(struct IORequest *ior);

} // namespace host

#endif
