// Tasks on one thread. After HostUseOneThread the tasks a thread starts run
// on that thread as fibers, and it switches between them only where a task
// waits, as exec switches the tasks of one processor: a packet is then
// handed to the handler and answered without a round trip through the
// kernel's scheduler. A signal from another thread still wakes a fiber: it
// is queued as ready, and the thread wakes if it slept for want of one.
//
// A fiber is entered once through its ucontext (setcontext), and every
// later switch is _setjmp/_longjmp, which leave the signal mask alone:
// swapcontext saves and sets the mask, a system call at every switch.
// The checked longjmp of _FORTIFY_SOURCE refuses a jump to another stack.
#undef _FORTIFY_SOURCE
#include <setjmp.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "internal.h"

namespace host {

struct FiberGroup;

struct Fiber {
    FiberGroup *group = nullptr;
    HostTask *task = nullptr;
    std::function<void()> body;
    ucontext_t start{};   // its first entry; a new fiber only
    bool started = false; // entered once: resumed through `resume` since
    jmp_buf resume{};     // where it left off at its last switch
    // Null for the thread's own task, which keeps the thread's stack.
    char *stack = nullptr;
    size_t mapped = 0;
    // The stack's bounds for AddressSanitizer; the thread's are learnt at
    // its first switch.
    const void *bottom = nullptr;
    size_t size = 0;
    void *tsan = nullptr;
    bool queued = false; // in the group's ready queue (group lock)
    bool ended = false;  // its body returned (group lock)
};

struct FiberGroup {
    std::mutex lock;
    std::condition_variable readied; // the thread sleeps on it while no fiber is ready
    std::deque<Fiber *> ready;
    // Touched by the group's thread only.
    Fiber *running = nullptr;
    Fiber *previous = nullptr; // the fiber the last switch came from
    Fiber *finished = nullptr; // an ended fiber whose stack is still to free
};

namespace {

thread_local FiberGroup *threadGroup = nullptr;

// What a thread gets; pages are only taken as the stack grows into them.
constexpr size_t kStackSize = size_t(8) << 20;

#if defined(__SANITIZE_ADDRESS__)
using LongJumpFunction = void (*)(jmp_buf, int);

LongJumpFunction LibcLongJump()
{
    static LongJumpFunction libc = [] {
        void *library = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        void *function = library != nullptr ? dlsym(library, "_longjmp") : nullptr;
        return function != nullptr ? reinterpret_cast<LongJumpFunction>(function) : &_longjmp;
    }();
    return libc;
}

// AddressSanitizer's _longjmp, and the call of any function declared not to
// return, clear the shadow of the frames they take to be left for good; a
// switch leaves them to come back to, as the annotations of each switch tell
// the sanitizer, so the switch calls the C library's. It has no frame of its
// own to poison: never returning, it would never clear it again.
__attribute__((no_sanitize_address)) void LongJump(jmp_buf to)
{
    LibcLongJump()(to, 1);
}
#else
void LongJump(jmp_buf to)
{
    _longjmp(to, 1);
}
#endif

// Done on the fiber that a switch arrived at, on its own stack.
void Arrived(FiberGroup &g, void *fakeStack)
{
#if defined(__SANITIZE_ADDRESS__)
    const void *bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fakeStack, &bottom, &size);
    if (g.previous->stack == nullptr) {
        g.previous->bottom = bottom;
        g.previous->size = size;
    }
#else
    (void)fakeStack;
#endif
    // An ended fiber's stack can go once the thread has left it.
    if (Fiber *f = g.finished) {
        g.finished = nullptr;
#if defined(__SANITIZE_THREAD__)
        __tsan_destroy_fiber(f->tsan);
#endif
#if defined(__SANITIZE_ADDRESS__)
        // The frames it left poison their shadow, which a later mapping
        // at the same place would inherit.
        ASAN_UNPOISON_MEMORY_REGION(f->bottom, f->size);
#endif
        munmap(f->stack, f->mapped);
        f->stack = nullptr;
    }
}

// Leaves `from` where it stands for `to`, and returns when a switch comes
// back to `from`.
void Jump(Fiber *from, Fiber *to)
{
    // ThreadSanitizer records the _setjmp in the running fiber's state, so
    // the switch of fibers it is told of comes after it.
    if (_setjmp(from->resume) != 0)
        return;
#if defined(__SANITIZE_THREAD__)
    __tsan_switch_to_fiber(to->tsan, 0);
#endif
    if (to->started)
        LongJump(to->resume);
    to->started = true;
    setcontext(&to->start);
    Fatal("cannot enter task %s", to->task->extra->name.c_str());
}

void SwitchTo(FiberGroup &g, Fiber *from, Fiber *to)
{
    g.previous = from;
    g.running = to;
    if (from->ended)
        g.finished = from;
    SetThreadTask(to->task);
    void *fakeStack = nullptr;
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(from->ended ? nullptr : &fakeStack, to->bottom, to->size);
#endif
    Jump(from, to);
    Arrived(g, fakeStack);
}

// Runs the first ready fiber, sleeping until there is one; returns when `me`
// (the running fiber) is picked again.
void RunNext(Fiber *me)
{
    FiberGroup &g = *me->group;
    Fiber *next = nullptr;
    {
        std::unique_lock<std::mutex> guard(g.lock);
        while (next == nullptr) {
            g.readied.wait(guard, [&] { return !g.ready.empty(); });
            next = g.ready.front();
            g.ready.pop_front();
            next->queued = false;
            if (next->ended)
                next = nullptr; // readied while it ran, then ended
        }
    }
    if (next != me)
        SwitchTo(g, me, next);
}

void FiberMain()
{
    FiberGroup &g = *threadGroup;
    Arrived(g, nullptr);
    Fiber *me = g.running;
    me->body();
    {
        std::lock_guard<std::mutex> guard(g.lock);
        me->ended = true;
    }
    RunNext(me); // never comes back: an ended fiber is never picked
    Fatal("an ended task ran again");
}

} // namespace

bool StartFiber(HostTask *t, std::function<void()> body)
{
    FiberGroup *g = threadGroup;
    if (g == nullptr)
        return false;
    auto *f = new Fiber;
    f->group = g;
    f->task = t;
    f->body = std::move(body);
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    f->mapped = kStackSize + page;
    void *map = mmap(nullptr, f->mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                     -1, 0);
    if (map == MAP_FAILED)
        Fatal("no memory for the stack of task %s", t->extra->name.c_str());
    f->stack = static_cast<char *>(map);
    mprotect(f->stack, page, PROT_NONE); // an overflow faults rather than running into other memory
    f->bottom = f->stack + page;
    f->size = kStackSize;
    getcontext(&f->start);
    f->start.uc_stack.ss_sp = f->stack + page;
    f->start.uc_stack.ss_size = kStackSize;
    f->start.uc_link = nullptr;
    makecontext(&f->start, FiberMain, 0);
#if defined(__SANITIZE_THREAD__)
    f->tsan = __tsan_create_fiber(0);
#endif
    {
        std::lock_guard<std::mutex> guard(t->extra->lock);
        t->extra->fiber = f;
    }
    ReadyFiber(f);
    return true;
}

bool IsFiberOfThisThread(Fiber *f)
{
    return f != nullptr && f->group == threadGroup;
}

void ReadyFiber(Fiber *f)
{
    FiberGroup &g = *f->group;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        if (f->queued || f->ended)
            return;
        f->queued = true;
        g.ready.push_back(f);
    }
    // Only the group's thread sleeps on it, and it is not asleep if it
    // readied the fiber itself.
    if (threadGroup != &g)
        g.readied.notify_one();
}

void SleepFiber(Fiber *me)
{
    RunNext(me);
}

void YieldFiber(Fiber *me)
{
    ReadyFiber(me);
    RunNext(me);
}

} // namespace host

VOID HostUseOneThread(VOID)
{
    if (host::threadGroup != nullptr)
        return;
    auto *t = reinterpret_cast<host::HostTask *>(host::Self());
    auto *g = new host::FiberGroup;
    auto *f = new host::Fiber;
    f->group = g;
    f->task = t;
    f->started = true; // running now
#if defined(__SANITIZE_THREAD__)
    f->tsan = __tsan_get_current_fiber();
#endif
    g->running = f;
    {
        std::lock_guard<std::mutex> guard(t->extra->lock);
        t->extra->fiber = f;
    }
    host::threadGroup = g;
}
