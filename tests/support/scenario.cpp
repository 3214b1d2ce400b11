/*
 * Starts the handler on a test disk and turns file operations into packets. The packet helpers all
 * go through Do, which keeps the second result in res2 and returns once the handler is waiting
 * again, so a test may look at its state after any call. A Start method has to run first, since it
 * sets `unit` and `handler`. Handles from Open stay in handles_ until TearDown.
 */
#include "scenario.h"

#include <host/host.h>

#include "handler_harness.h"

void Scenario::TearDown()
{
    // End only sends a packet and leaves the handle allocated, so closed and open handles alike
    // are freed here. A test must not free one itself.
    for (struct FileHandle *fh : handles_)
        HostFreeFileHandle(fh);
    handles_.clear();
}

void Scenario::Start(const std::vector<uint8_t> &bytes, bool writeProtected)
{
    unit = TestUnit();
    ASSERT_TRUE(HostDiskInsert(unit, bytes.data(), static_cast<ULONG>(bytes.size()), writeProtected));
    // A null passed on would mean no startup value at all, so a null `startup` takes the call
    // whose default argument is TEST_STARTUP.
    handler = startup ? StartHandler(startup) : StartHandler();
    ASSERT_EQ(handler->hh_Res1, DOSTRUE);
    Settle();
}

void Scenario::Start(const D64Image &disk, bool writeProtected)
{
    Start(disk.Data(), writeProtected);
}

void Scenario::StartEmpty()
{
    unit = TestUnit();
    handler = startup ? StartHandler(startup) : StartHandler();
    ASSERT_EQ(handler->hh_Res1, DOSTRUE);
    Settle();
}

D64Image Scenario::Formatted(const std::string &name)
{
    D64Image disk;
    disk.Format(name);
    return disk;
}

void Scenario::Settle()
{
    Quiesce(handler);
}

void Scenario::Insert(const D64Image &disk, bool writeProtected)
{
    ASSERT_TRUE(HostDiskInsert(unit, disk.Data().data(), static_cast<ULONG>(disk.Data().size()), writeProtected));
    Settle();
}

void Scenario::Remove()
{
    HostDiskRemove(unit);
    Settle();
}

SIPTR Scenario::Do(LONG type, SIPTR arg1, SIPTR arg2, SIPTR arg3, SIPTR arg4)
{
    SIPTR res1 = HostDoPacket(HandlerPort(handler), type, arg1, arg2, arg3, arg4, &res2);
    // The answer can come before the handler has finished its work, so wait for it to go idle
    // before the test reads hs or the disk.
    Settle();
    return res1;
}

SIPTR Scenario::DoNamed(LONG type, SIPTR arg1, const char *name, SIPTR arg3, SIPTR arg4)
{
    // A null name is sent as a zero BSTR, and then there is nothing to free.
    BSTR bstr = name ? HostAllocBSTR(name) : 0;
    SIPTR res1 = Do(type, arg1, static_cast<SIPTR>(bstr), arg3, arg4);
    if (bstr)
        HostFreeBSTR(bstr);
    return res1;
}

BPTR Scenario::Locate(const char *name, LONG access, BPTR dir)
{
    return static_cast<BPTR>(DoNamed(ACTION_LOCATE_OBJECT, static_cast<SIPTR>(dir), name, access));
}

void Scenario::FreeLock(BPTR lock)
{
    EXPECT_EQ(Do(ACTION_FREE_LOCK, static_cast<SIPTR>(lock)), DOSTRUE);
}

struct FileHandle *Scenario::Open(LONG mode, const char *name, BPTR dir)
{
    struct FileHandle *fh = HostAllocFileHandle();
    // The open packets carry the name third, after the handle and the directory lock; DoNamed puts
    // it second and cannot be used here.
    BSTR bstr = HostAllocBSTR(name);
    SIPTR res1 = Do(mode, static_cast<SIPTR>(MKBADDR(fh)), static_cast<SIPTR>(dir), static_cast<SIPTR>(bstr));
    HostFreeBSTR(bstr);
    if (res1 != DOSTRUE) {
        // A failed handle never enters handles_, so it is freed now; res2 still tells the caller
        // why the open failed.
        HostFreeFileHandle(fh);
        return nullptr;
    }
    handles_.push_back(fh);
    return fh;
}

struct OpenFile *Scenario::Record(const struct FileHandle *fh)
{
    // The same fh_Arg1 that Read, Write, Seek and End send to name the open file.
    return reinterpret_cast<struct OpenFile *>(fh->fh_Arg1);
}

SIPTR Scenario::Read(struct FileHandle *fh, void *buffer, ULONG length)
{
    return Do(ACTION_READ, fh->fh_Arg1, reinterpret_cast<SIPTR>(buffer), static_cast<SIPTR>(length));
}

SIPTR Scenario::Write(struct FileHandle *fh, const void *data, ULONG length)
{
    return Do(ACTION_WRITE, fh->fh_Arg1, reinterpret_cast<SIPTR>(data), static_cast<SIPTR>(length));
}

SIPTR Scenario::Write(struct FileHandle *fh, const std::vector<uint8_t> &data)
{
    return Write(fh, data.data(), static_cast<ULONG>(data.size()));
}

SIPTR Scenario::Seek(struct FileHandle *fh, LONG offset, LONG mode)
{
    return Do(ACTION_SEEK, fh->fh_Arg1, static_cast<SIPTR>(offset), static_cast<SIPTR>(mode));
}

SIPTR Scenario::End(struct FileHandle *fh)
{
    return Do(ACTION_END, fh->fh_Arg1);
}

std::vector<uint8_t> Scenario::ReadRest(struct FileHandle *fh, ULONG piece)
{
    std::vector<uint8_t> all;
    std::vector<uint8_t> buffer(piece);
    // A short read does not end the loop, only 0 or an error does: 2500 bytes in pieces of 1000
    // arrive as 1000, 1000, 500 and 0. After an error the bytes read so far are returned.
    for (;;) {
        SIPTR n = Read(fh, buffer.data(), piece);
        EXPECT_GE(n, 0) << "read failed with " << res2;
        if (n <= 0)
            return all;
        all.insert(all.end(), buffer.begin(), buffer.begin() + n);
    }
}

void Scenario::PutFile(const char *name, const std::vector<uint8_t> &data)
{
    struct FileHandle *fh = Open(ACTION_FINDOUTPUT, name);
    ASSERT_NE(fh, nullptr) << "open of " << name << " failed with " << res2;
    ASSERT_EQ(Write(fh, data), static_cast<SIPTR>(data.size())) << res2;
    ASSERT_EQ(End(fh), DOSTRUE);
}

std::vector<uint8_t> Scenario::GetFile(const char *name)
{
    struct FileHandle *fh = Open(ACTION_FINDINPUT, name);
    // ASSERT needs a void function, so this one uses EXPECT and returns an empty vector by hand.
    EXPECT_NE(fh, nullptr) << "open of " << name << " failed with " << res2;
    if (!fh)
        return {};
    std::vector<uint8_t> data = ReadRest(fh);
    EXPECT_EQ(End(fh), DOSTRUE);
    return data;
}

void Scenario::WriteBack()
{
    HostClockAdvance(1, 0);
    Settle();
}

std::vector<uint8_t> Scenario::DiskBytes() const
{
    std::vector<uint8_t> bytes(HOST_D64_SIZE);
    EXPECT_TRUE(HostDiskReadImage(unit, 0, bytes.data(), HOST_D64_SIZE));
    return bytes;
}

D64Image Scenario::OnDisk() const
{
    return D64Image::FromBytes(DiskBytes());
}

std::vector<uint8_t> Scenario::Bytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    // The i / 251 term breaks the repeat every 256 bytes: with seed 0, byte 0 is 0 but byte 256 is
    // 1, so data shifted by 256 bytes shows up in a comparison.
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}
