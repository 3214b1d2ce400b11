// Tasks are host threads, or fibers of a thread that runs its tasks on
// itself (fibers.cpp). A thread started by the host runs as the task it was
// created for; any other thread (the main thread, a tool's worker) is
// adopted as a process the first time it needs its task.
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "internal.h"

namespace {

// Task records are never freed: other threads may still signal or watch a
// task after it has ended.
struct TaskTable {
    std::mutex lock;
    std::vector<host::HostTask *> tasks; // in order of creation
    std::unordered_set<struct Task *> known;
};

TaskTable &Table()
{
    return host::Global<TaskTable>();
}

void MarkEnded(host::HostTask *t)
{
    host::TaskExtra &x = *t->extra;
    {
        std::lock_guard<std::mutex> guard(x.lock);
        if (x.ended)
            return;
        x.ended = true;
        x.waiting = false;
        t->proc.pr_Task.tc_State = TS_REMOVED;
    }
    x.change.notify_all();
}

// The calling thread's task; an adopted thread's task ends with the thread.
struct ThreadTask {
    host::HostTask *task = nullptr;
    ~ThreadTask()
    {
        if (task != nullptr)
            MarkEnded(task);
    }
};
thread_local ThreadTask current;

host::HostTask *NewTask(const char *name, bool process, bool handler)
{
    auto *t = new host::HostTask(); // value-initialised: every field 0
    t->extra = new host::TaskExtra;
    t->extra->handler = handler;
    struct Task *task = &t->proc.pr_Task;
    if (name != nullptr) {
        t->extra->name = name;
        task->tc_Node.ln_Name = t->extra->name.data();
    }
    task->tc_Node.ln_Type = process ? NT_PROCESS : NT_TASK;
    task->tc_State = TS_RUN;
    task->tc_SigAlloc = SYS_SIGALLOC; // includes SIGB_DOS, the process port's signal
    NewList(&task->tc_MemEntry);
    if (process) {
        struct MsgPort *port = &t->proc.pr_MsgPort;
        port->mp_Node.ln_Type = NT_MSGPORT;
        port->mp_Flags = PA_SIGNAL;
        port->mp_SigBit = SIGB_DOS;
        port->mp_SigTask = task;
        NewList(&port->mp_MsgList);
        port->mp_MsgList.lh_Type = NT_MESSAGE;
    }
    TaskTable &table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    table.tasks.push_back(t);
    table.known.insert(task);
    return t;
}

// A fiber that waits for another of its thread lets the others run until
// the other's state is as wanted: the task is ready, so it runs in turn.
template <class Condition>
void RunUntil(host::TaskExtra &x, Condition done)
{
    host::Fiber *me = host::ExtraOf(host::Self()).fiber;
    if (!host::IsFiberOfThisThread(me) || !host::IsFiberOfThisThread(x.fiber))
        return;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(x.lock);
            if (done())
                return;
        }
        host::YieldFiber(me);
    }
}

} // namespace

namespace host {

TaskExtra &ExtraOf(struct Task *task)
{
    // A task once known stays one (records are never freed), so the last
    // one this thread looked up needs no second look in the table: a packet
    // goes to and fro between the same two.
    thread_local struct Task *lastKnown[2] = {};
    if (task != lastKnown[0] && task != lastKnown[1]) {
        TaskTable &table = Table();
        {
            std::lock_guard<std::mutex> guard(table.lock);
            if (table.known.count(task) == 0)
                Fatal("%p is no task of the host", static_cast<void *>(task));
        }
        lastKnown[1] = lastKnown[0];
        lastKnown[0] = task;
    }
    return *reinterpret_cast<HostTask *>(task)->extra;
}

struct Task *Self()
{
    if (current.task == nullptr)
        current.task = NewTask("host thread", true, false);
    return &current.task->proc.pr_Task;
}

void SetThreadTask(HostTask *t)
{
    current.task = t;
}

struct Task *StartTask(const char *name, bool process, bool handler, void (*entry)(void *), void *data)
{
    HostTask *t = NewTask(name, process, handler);
    auto body = [t, entry, data] {
        current.task = t;
        entry(data);
        MarkEnded(t);
    };
    if (StartFiber(t, body))
        return &t->proc.pr_Task;
    try {
        std::thread(body).detach();
    } catch (const std::system_error &e) {
        Fatal("cannot start task %s: %s", name != nullptr ? name : "(unnamed)", e.what());
    }
    return &t->proc.pr_Task;
}

} // namespace host

struct Task *FindTask(CONST_STRPTR name)
{
    if (name == nullptr)
        return host::Self();
    TaskTable &table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (host::HostTask *t : table.tasks) {
        const char *n = t->proc.pr_Task.tc_Node.ln_Name;
        if (n == nullptr || std::strcmp(n, name) != 0)
            continue;
        std::lock_guard<std::mutex> taskGuard(t->extra->lock);
        if (!t->extra->ended)
            return &t->proc.pr_Task;
    }
    return nullptr;
}

struct Task *HostStartTask(CONST_STRPTR name, BOOL process, VOID (*entry)(APTR), APTR data)
{
    return host::StartTask(name, process != FALSE, false, entry, data);
}

BOOL HostWaitQuiescent(struct Task *task)
{
    if (task == host::Self())
        host::Fatal("a task cannot wait for its own quiescence");
    host::TaskExtra &x = host::ExtraOf(task);
    auto quiet = [&] { return x.ended || (x.waiting && (task->tc_SigRecvd & task->tc_SigWait) == 0); };
    RunUntil(x, quiet);
    std::unique_lock<std::mutex> lock(x.lock);
    x.change.wait(lock, quiet);
    return x.ended ? FALSE : TRUE;
}

VOID HostWaitEnded(struct Task *task)
{
    if (task == host::Self())
        host::Fatal("a task cannot wait for its own end");
    host::TaskExtra &x = host::ExtraOf(task);
    auto ended = [&] { return x.ended; };
    RunUntil(x, ended);
    std::unique_lock<std::mutex> lock(x.lock);
    x.change.wait(lock, ended);
}

BOOL HostTaskEnded(struct Task *task)
{
    host::TaskExtra &x = host::ExtraOf(task);
    std::lock_guard<std::mutex> lock(x.lock);
    return x.ended ? TRUE : FALSE;
}
