// AllocMem/AllocVec: every block is a malloc of its own exact size (so the
// address sanitizer sees its bounds) and is recorded with its size, its kind
// and the task that made it, which gives the accounting and the checks of
// FreeMem and FreeVec.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "internal.h"

namespace {

enum class Kind { Mem, Vec };

struct Block {
    ULONG size;
    Kind kind;
    struct Task *task;
};

struct Registry {
    std::mutex lock;
    std::unordered_map<void *, Block> blocks;
    std::unordered_map<struct Task *, HostMemStats> perTask;
    HostMemStats total{};
};

Registry &Reg()
{
    return host::Global<Registry>();
}

std::atomic<bool> fillJunk{true};

APTR Allocate(ULONG size, ULONG requirements, Kind kind)
{
    if (size == 0)
        return nullptr;
    struct Task *task = host::Self();
    void *block = host::ShouldFailAlloc(size) ? nullptr : std::malloc(size);
    Registry &reg = Reg();
    {
        std::lock_guard<std::mutex> guard(reg.lock);
        HostMemStats &mine = reg.perTask[task];
        if (block == nullptr) {
            mine.hms_Failures++;
            reg.total.hms_Failures++;
            return nullptr;
        }
        reg.blocks[block] = Block{size, kind, task};
        for (HostMemStats *s : {&mine, &reg.total}) {
            s->hms_LiveBlocks++;
            s->hms_LiveBytes += size;
            s->hms_Allocations++;
        }
    }
    if (requirements & MEMF_CLEAR)
        std::memset(block, 0, size);
    else if (fillJunk.load(std::memory_order_relaxed))
        std::memset(block, HOST_MEM_JUNK, size);
    return block;
}

// Takes the block out of the registry after checking that it is one of
// `kind` (and of `size` for FreeMem).
void Release(void *block, ULONG size, Kind kind)
{
    Registry &reg = Reg();
    {
        std::lock_guard<std::mutex> guard(reg.lock);
        auto it = reg.blocks.find(block);
        const char *what = kind == Kind::Mem ? "FreeMem" : "FreeVec";
        if (it == reg.blocks.end())
            host::Fatal("%s of %p, which is no allocated block", what, block);
        const Block &b = it->second;
        if (b.kind != kind)
            host::Fatal("%s of %p, a block from %s", what, block, b.kind == Kind::Mem ? "AllocMem" : "AllocVec");
        if (kind == Kind::Mem && b.size != size)
            host::Fatal("FreeMem of %p with size %lu; it was allocated with %lu", block,
                        static_cast<unsigned long>(size), static_cast<unsigned long>(b.size));
        for (HostMemStats *s : {&reg.perTask[b.task], &reg.total}) {
            s->hms_LiveBlocks--;
            s->hms_LiveBytes -= b.size;
        }
        reg.blocks.erase(it);
    }
    std::free(block);
}

} // namespace

APTR AllocMem(ULONG byteSize, ULONG requirements)
{
    return Allocate(byteSize, requirements, Kind::Mem);
}

VOID FreeMem(APTR memoryBlock, ULONG byteSize)
{
    if (memoryBlock != nullptr)
        Release(memoryBlock, byteSize, Kind::Mem);
}

APTR AllocVec(ULONG byteSize, ULONG requirements)
{
    return Allocate(byteSize, requirements, Kind::Vec);
}

VOID FreeVec(APTR memoryBlock)
{
    if (memoryBlock != nullptr)
        Release(memoryBlock, 0, Kind::Vec);
}

// Source and destination may overlap (the platform's CopyMem allows the same
// block as both).
VOID CopyMem(CONST_APTR source, APTR dest, ULONG size)
{
    if (size != 0)
        std::memmove(dest, source, size);
}

VOID HostMemGetStats(struct Task *task, struct HostMemStats *stats)
{
    Registry &reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    if (task == nullptr) {
        *stats = reg.total;
        return;
    }
    auto it = reg.perTask.find(task);
    *stats = it == reg.perTask.end() ? HostMemStats{} : it->second;
}

VOID HostMemFillJunk(BOOL fill)
{
    fillJunk.store(fill != FALSE, std::memory_order_relaxed);
}
