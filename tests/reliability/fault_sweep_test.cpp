// Fault sweeps: one scripted workload through packets, run once to count the
// handler's allocations, signal allocations, device reads and device writes,
// then once for every k with exactly the k-th of one kind failing. Each run
// is a child process of its own (one handler per process): the child starts
// the handler on an empty drive, runs the workload against the model and
// reports; a sanitizer report, a double answer or a hang ends the child and
// fails the run. After every run: the handler still answers, every file can
// be closed, the disk is sound, the handler's memory is back where it was
// before the first disk, and nothing succeeded without its effect: either
// every answer matched the model and the disk holds exactly the model's
// files, or the difference was a failure told to the client that asked, or
// a write-back write that no client waits for, counted in the soft errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <devices/trackdisk.h>
#include <host/host.h>

#include "child_process.h"
#include "fault_sweep.h"
#include "d64_image.h"
#include "handler_harness.h"
#include "handler_state.h"
#include "image_check.h"
#include "workload.h"

namespace {


// format, files of assorted sizes written in pieces, read back, seeks and an
// overwrite, rename, delete, relabel, $opt, a disk removal and reinsertion
// with files open, inhibit and its end with a file open.
bool Script(Workload &w)
{
    w.InsertNew(0, "", true);
    w.Prepare(1, "other");
    w.Inhibit(true);
    w.Format("work");
    w.Inhibit(false);
    const uint32_t sizes[] = {0, 1, 253, 254, 255, 508, 1000, 2900};
    for (int i = 0; i < 8; i++) {
        int h = -1;
        if (!w.Open(ACTION_FINDOUTPUT, "f" + std::to_string(i), &h))
            return false;
        for (uint32_t done = 0; done < sizes[i]; done += 300)
            w.Write(h, std::min<uint32_t>(300, sizes[i] - done), uint32_t(i * 100 + done));
        w.Close(h);
    }
    w.WriteBack();
    w.CheckDisk();
    for (int i = 0; i < 8; i++) {
        int h = -1;
        if (!w.Open(ACTION_FINDINPUT, "F" + std::to_string(i), &h))
            return false;
        for (uint32_t done = 0; done <= sizes[i]; done += 400)
            w.Read(h, 400);
        w.Close(h);
    }
    int h = -1;
    if (!w.Open(ACTION_FINDUPDATE, "f6", &h))
        return false;
    w.Seek(h, 100, OFFSET_BEGINNING);
    w.Write(h, 50, 7);
    w.Seek(h, 0, OFFSET_END);
    w.Write(h, 300, 8);
    w.Seek(h, -10, OFFSET_CURRENT);
    w.Read(h, 10);
    w.Seek(h, 1, OFFSET_CURRENT); // past the end: refused
    w.Seek(h, 0, OFFSET_BEGINNING);
    w.Read(h, 600);
    w.Close(h);
    w.Rename("f2", "renamed");
    w.Delete("f1");
    w.Delete("f5");
    w.Relabel("games");
    w.Optimize();
    w.ExamineAll();
    w.Info();
    w.WriteBack();
    w.CheckDisk();

    // The disk leaves and comes back while files are open.
    int reader = -1, writer = -1;
    if (!w.Open(ACTION_FINDINPUT, "f7", &reader) || !w.Open(ACTION_FINDOUTPUT, "late", &writer))
        return false;
    w.Read(reader, 100);
    w.Write(writer, 600, 9);
    w.Swap(1); // another disk meanwhile, so that nothing of the first is left in the cache
    int other = -1;
    if (!w.Open(ACTION_FINDOUTPUT, "f7", &other))
        return false;
    w.Write(other, 2000, 12);
    w.Seek(other, 0, OFFSET_BEGINNING);
    w.Read(other, 2000);
    w.Close(other);
    w.Read(reader, 10); // its disk is out
    w.Swap(0);
    w.Info();
    w.Read(reader, 5000);
    w.Write(writer, 300, 10);
    w.Close(reader);
    w.Close(writer);

    // An inhibition with a file open: refused while it lasts, fine after.
    int update = -1;
    if (!w.Open(ACTION_FINDUPDATE, "f3", &update))
        return false;
    w.Write(update, 100, 11);
    w.Inhibit(true);
    w.Read(update, 10);
    w.Inhibit(false);
    w.Seek(update, 0, OFFSET_BEGINNING);
    w.Read(update, 300);
    w.Close(update);
    w.ExamineAll();
    w.Info();
    w.WriteBack();
    w.CheckDisk();
    return w.Ok();
}

struct Counts {
    uint32_t n[KINDS] = {};
};

struct Probe {
    struct HostHandler *handler;
    struct HostDiskUnit *unit;
    struct Task *task() const { return &handler->hh_Process->pr_Task; }
};

// Reads and writes that reached the disk, since the log was last cleared;
// `failedBlock` gets the block of a transfer that failed (-1: none) and
// whether it was a write.
void Transfers(struct HostDiskUnit *unit, uint32_t *reads, uint32_t *writes, LONG *failedBlock, bool *failedWrite)
{
    *reads = *writes = 0;
    *failedBlock = -1;
    *failedWrite = false;
    for (ULONG i = 0; i < HostDiskLogSize(unit); i++) {
        struct HostDiskCommand c;
        HostDiskLogEntry(unit, i, &c);
        bool read = c.hdc_Command == ETD_READ || c.hdc_Command == CMD_READ;
        bool write = c.hdc_Command == ETD_WRITE || c.hdc_Command == CMD_WRITE;
        if (!(read || write) || c.hdc_Length == 0)
            continue;
        if (c.hdc_Error == TDERR_NotSpecified) {
            *failedBlock = LONG(c.hdc_Offset / 256);
            *failedWrite = write;
        } else if (c.hdc_Error != 0) {
            continue; // refused before it reached the disk
        }
        (read ? *reads : *writes) += 1;
    }
}

Probe StartProbe()
{
    Probe p{StartHandler(), TestUnit()};
    HostWaitQuiescent(p.task());
    HostDiskLogClear(p.unit);
    return p;
}

// The counting run: the workload without faults must match the model.
std::string CountRun(Counts *counts)
{
    Probe p = StartProbe();
    HostMemStats before = HandlerMemory(p.handler);
    ULONG signalsBefore = HostSignalAllocations(p.task());
    Workload w(p.handler, p.unit);
    if (!Script(w) || !w.Finish() || !w.Alive())
        return "the workload without faults: " + w.Divergence();
    HostMemStats after = HandlerMemory(p.handler);
    LONG failed;
    bool failedWrite;
    Transfers(p.unit, &counts->n[DEVICE_READ], &counts->n[DEVICE_WRITE], &failed, &failedWrite);
    counts->n[ALLOCATION] = (after.hms_Allocations + after.hms_Failures) - (before.hms_Allocations + before.hms_Failures);
    counts->n[SIGNAL] = HostSignalAllocations(p.task()) - signalsBefore;
    if (after.hms_LiveBytes != before.hms_LiveBytes)
        return "the workload without faults leaves " + std::to_string(after.hms_LiveBytes - before.hms_LiveBytes) +
               " bytes of the handler's allocated";
    std::ostringstream out;
    for (uint32_t n : counts->n)
        out << n << " ";
    return out.str();
}

// One run with the k-th event of `kind` failing; "" when all is well.
std::string FaultRun(Kind kind, uint32_t k)
{
    Probe p = StartProbe();
    HostMemStats baseline = HandlerMemory(p.handler);
    switch (kind) {
    case ALLOCATION: HostFailAlloc(HOST_SCOPE_HANDLERS, 0, LONG(k), 1); break;
    case SIGNAL: HostFailSignal(HOST_SCOPE_HANDLERS, LONG(k), 1); break;
    case DEVICE_READ: HostDiskFailTransfer(p.unit, HOST_FAULT_READ, LONG(k), 1); break;
    case DEVICE_WRITE: HostDiskFailTransfer(p.unit, HOST_FAULT_WRITE, LONG(k), 1); break;
    default: break;
    }
    Workload w(p.handler, p.unit);
    bool clean = Script(w) && w.Finish() && w.Alive();
    HostClearFaults();
    HostDiskFailTransfer(p.unit, HOST_FAULT_READ | HOST_FAULT_WRITE, 0, 0);
    if (clean) {
        HostMemStats after = HandlerMemory(p.handler);
        if (after.hms_LiveBytes != baseline.hms_LiveBytes)
            return "all answers right, but " + std::to_string(after.hms_LiveBytes - baseline.hms_LiveBytes) +
                   " bytes of the handler stay allocated once the disk is gone";
        return "";
    }

    uint32_t reads, writes;
    LONG failedBlock;
    bool failedWrite;
    Transfers(p.unit, &reads, &writes, &failedBlock, &failedWrite);
    // A write-back write is counted, not told: the directory on the disk
    // may then be older than the model from there on.
    bool writeBackLost = failedWrite && failedBlock >= 357 && failedBlock <= 375 && hs.softErrors > 0;
    std::string failed = failedBlock < 0 ? std::string()
                                         : std::string(" [the ") + (failedWrite ? "write" : "read") + " of block " +
                                               std::to_string(failedBlock) + " failed]";
    if (!w.FailureReported() && !writeBackLost)
        return "success without effect: " + w.Divergence() + failed;

    // The failure was told (or counted): the handler must go on serving,
    // let every file be closed, leave a sound disk and free what it holds.
    struct InfoData *info = HostAllocInfoData();
    SIPTR res2;
    SIPTR res1 = HostDoPacket(HandlerPort(p.handler), ACTION_DISK_INFO, SIPTR(MKBADDR(info)), 0, 0, 0, &res2);
    HostFreeInfoData(info);
    if (res1 != DOSTRUE)
        return "after \"" + w.Divergence() + "\"" + failed + " the handler no longer serves packets";
    std::string recovery = w.Recover(!writeBackLost);
    if (!recovery.empty())
        return "after \"" + w.Divergence() + "\"" + failed + ": " + recovery;
    HostMemStats after2 = HandlerMemory(p.handler);
    if (after2.hms_LiveBytes != baseline.hms_LiveBytes && !writeBackLost)
        return "after \"" + w.Divergence() + "\" " + std::to_string(after2.hms_LiveBytes - baseline.hms_LiveBytes) +
               " bytes of the handler stay allocated once every disk is gone";
    return "";
}

} // namespace

const char *KindName(Kind kind)
{
    static const char *const names[KINDS] = {"allocation", "signal", "read", "write"};
    return names[kind];
}

std::string ChunkName(const ::testing::TestParamInfo<Chunk> &info)
{
    return std::string(KindName(info.param.kind)) + std::to_string(info.param.index);
}

TEST_P(FaultSweep, EveryKOfItsKindFails)
{
    const Chunk c = GetParam();
    auto start = std::chrono::steady_clock::now();
    ChildResult count = RunInChild([] {
        Counts counts;
        std::string out = CountRun(&counts);
        return out;
    }, 600);
    ASSERT_TRUE(count.finished) << count.status;
    Counts counts;
    std::istringstream in(count.output);
    for (uint32_t &n : counts.n)
        in >> n;
    ASSERT_TRUE(in) << count.output;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A run that takes twenty times as long as the counting run hangs.
    unsigned limit = unsigned(20 * seconds) + 10;

    // Every read of the disk is a run of its own, some 3400 of them: the
    // builds that run many times slower (ThreadSanitizer, the cross builds
    // under qemu) take every fourth of them, the native build every one.
#if defined(__SANITIZE_THREAD__) || defined(TARNEX_EMULATED)
    const uint32_t sampling = c.kind == DEVICE_READ ? 4 : 1;
#else
    const uint32_t sampling = 1;
#endif
    uint32_t runs = 0, failures = 0;
    for (uint32_t k = uint32_t(c.index); k < counts.n[c.kind]; k += uint32_t(c.of) * sampling) {
        ChildResult r = RunInChild([&] { return FaultRun(c.kind, k); }, limit);
        runs++;
        if (!r.finished || !r.output.empty()) {
            ADD_FAILURE() << "with the " << KindName(c.kind) << " k = " << k << " failing: " << r.status << r.output;
            if (++failures == 10)
                break;
        }
    }
    std::printf("%s faults: %u runs of %u (every %u-th from %d)\n", KindName(c.kind), runs, counts.n[c.kind],
                unsigned(c.of) * sampling, c.index);
    RecordProperty("runs", int(runs));
}

namespace {
const Chunk kChunks[] = {{ALLOCATION, 0, 2}, {ALLOCATION, 1, 2}, {SIGNAL, 0, 1}};
} // namespace
INSTANTIATE_TEST_SUITE_P(Sweep, FaultSweep, ::testing::ValuesIn(kChunks), ChunkName);
