// The real handler, started once in this process (its state is one record
// per process), on a drive whose disk the benchmarks change between cases;
// and the packets they send it. The host clock stays manual, so the
// directory write-back never runs in the middle of a measurement.
#ifndef TARNEX_BENCH_DRIVE_H
#define TARNEX_BENCH_DRIVE_H

#include <host/client.h>

#include "d64_image.h"

namespace bench {

class Drive {
public:
    // The handler's drive, started with an empty drive on first use.
    static Drive &Get();

    // Puts the disk in the drive, taking out the one there, and returns once
    // the handler has mounted it and read it in.
    void Insert(const D64Image &image);
    // The same for the bytes of an image of any size the drive takes.
    void Insert(const D64Image::Bytes &image);

    BPTR Locate(BSTR name);
    void FreeLock(BPTR lock);
    // The one file handle: opened, read or written, closed.
    void Open(LONG mode, BSTR name);
    ULONG Read(void *buffer, ULONG length);
    void Write(const void *data, ULONG length);
    void Close();
    // Forgets the device's log of commands, which grows with every write.
    void ForgetLog();

private:
    Drive();
    SIPTR Packet(LONG type, SIPTR arg1, SIPTR arg2, SIPTR arg3, SIPTR *res2);
    void Settle();

    struct HostDiskUnit *unit_ = nullptr;
    struct HostHandler *handler_ = nullptr;
    struct MsgPort *port_ = nullptr;
    struct FileHandle *fh_ = nullptr;
};

// A name in platform memory for the program's life.
BSTR Name(const char *name);

} // namespace bench

#endif
