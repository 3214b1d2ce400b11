/*
 * Runs one handler process and talks to it by packets sent to its message port. The private
 * constructor adds a disk unit, starts the handler on it and waits until it is idle, so the first
 * Get() pays for the whole start. Lock and file calls go through Packet(), and a result that means
 * failure ends the program in Fail(). Open, Read, Write and Close share one file handle, so one
 * file is in use at a time, in that order.
 */
#include "drive.h"

#include <cstdio>
#include <cstdlib>

#include "handler.h"

namespace bench {

namespace {

constexpr const char *kDevice = "bench.device";

// A benchmark of operations that failed would measure nothing.
[[noreturn]] void Fail(const char *what, SIPTR res2 = 0)
{
    std::fprintf(stderr, "tarnex_bench: %s failed (error %ld)\n", what, static_cast<long>(res2));
    std::exit(1);
}

} // namespace

BSTR Name(const char *name)
{
    return HostAllocBSTR(reinterpret_cast<CONST_STRPTR>(name));
}

Drive &Drive::Get()
{
    static Drive *drive = new Drive;
    return *drive;
}

Drive::Drive()
{
    unit_ = HostDiskAddUnit(reinterpret_cast<CONST_STRPTR>(kDevice), 0);
    handler_ = HostStartHandler(HandlerMain, reinterpret_cast<CONST_STRPTR>("BENCH"),
                                reinterpret_cast<CONST_STRPTR>("DEVICE=bench.device UNIT=0 TRACKS=40"));
    if (handler_->hh_Res1 != DOSTRUE)
        Fail("starting the handler", handler_->hh_Res2);
    port_ = handler_->hh_Node->dn_Task;
    fh_ = HostAllocFileHandle();
    Settle();
}

void Drive::Settle()
{
    if (!HostWaitQuiescent(&handler_->hh_Process->pr_Task))
        Fail("waiting for the handler");
}

void Drive::Insert(const D64Image &image)
{
    Insert(image.Data());
}

void Drive::Insert(const D64Image::Bytes &image)
{
    // The old disk must go first, and the handler gets time to deal with its removal before the
    // next disk arrives.
    if (HostDiskPresent(unit_)) {
        HostDiskRemove(unit_);
        Settle();
    }
    if (!HostDiskInsert(unit_, image.data(), static_cast<ULONG>(image.size()), FALSE))
        Fail("inserting the disk");
    // Mounted, and the read-ahead has brought the whole disk in.
    Settle();
}

SIPTR Drive::Packet(LONG type, SIPTR arg1, SIPTR arg2, SIPTR arg3, SIPTR *res2)
{
    return HostDoPacket(port_, type, arg1, arg2, arg3, 0, res2);
}

BPTR Drive::Locate(BSTR name)
{
    SIPTR res2;
    // The first argument is the lock the name is relative to; zero stands for the root of the
    // volume.
    SIPTR lock = Packet(ACTION_LOCATE_OBJECT, 0, static_cast<SIPTR>(name), SHARED_LOCK, &res2);
    if (lock == 0)
        Fail("ACTION_LOCATE_OBJECT", res2);
    return static_cast<BPTR>(lock);
}

void Drive::FreeLock(BPTR lock)
{
    SIPTR res2;
    if (Packet(ACTION_FREE_LOCK, static_cast<SIPTR>(lock), 0, 0, &res2) != DOSTRUE)
        Fail("ACTION_FREE_LOCK", res2);
}

void Drive::Open(LONG mode, BSTR name)
{
    SIPTR res2;
    // The handler leaves its own key for the file in fh_Arg1, which Read, Write and Close send
    // back.
    if (Packet(mode, static_cast<SIPTR>(MKBADDR(fh_)), 0, static_cast<SIPTR>(name), &res2) != DOSTRUE)
        Fail("opening a file", res2);
}

ULONG Drive::Read(void *buffer, ULONG length)
{
    SIPTR res2;
    SIPTR got = Packet(ACTION_READ, fh_->fh_Arg1, reinterpret_cast<SIPTR>(buffer), static_cast<SIPTR>(length), &res2);
    // Only a negative count is an error: zero is the end of the file, and a short count goes back
    // to the caller to judge.
    if (got < 0)
        Fail("ACTION_READ", res2);
    return static_cast<ULONG>(got);
}

void Drive::Write(const void *data, ULONG length)
{
    SIPTR res2;
    SIPTR put = Packet(ACTION_WRITE, fh_->fh_Arg1, reinterpret_cast<SIPTR>(data), static_cast<SIPTR>(length), &res2);
    // A partial write counts as failure too, so a disk that fills up stops the run.
    if (put != static_cast<SIPTR>(length))
        Fail("ACTION_WRITE", res2);
}

void Drive::Close()
{
    SIPTR res2;
    if (Packet(ACTION_END, fh_->fh_Arg1, 0, 0, &res2) != DOSTRUE)
        Fail("ACTION_END", res2);
}

void Drive::ForgetLog()
{
    HostDiskLogClear(unit_);
}

} // namespace bench
