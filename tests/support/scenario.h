// Scenario tests: the real handler process started on a disk in the test
// drive, spoken to only through packets. The handler's state (hs) may be
// read between packets, once Quiesce has seen it wait.
#ifndef TARNEX_TEST_SCENARIO_H
#define TARNEX_TEST_SCENARIO_H

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <host/client.h>

#include "d64_image.h"
#include "open_file.h"

class Scenario : public ::testing::Test {
protected:
    struct HostHandler *handler = nullptr;
    struct HostDiskUnit *unit = nullptr;
    SIPTR res2 = 0; // of the last packet
    const char *startup = nullptr; // the handler's startup text; none: the test drive's default

    void TearDown() override;

    // Starts the handler with the disk in the drive (none: an empty drive)
    // and waits until it has mounted and settled.
    void Start(const D64Image &disk, bool writeProtected = false);
    void Start(const std::vector<uint8_t> &bytes, bool writeProtected = false);
    void StartEmpty();
    // A fresh disk named `name`, as the 1541 formats it.
    static D64Image Formatted(const std::string &name = "test");

    // Disk changes, each followed by the handler's settling.
    void Insert(const D64Image &disk, bool writeProtected = false);
    void Remove();

    // One packet, answered; res2 is kept in `res2`.
    SIPTR Do(LONG type, SIPTR arg1 = 0, SIPTR arg2 = 0, SIPTR arg3 = 0, SIPTR arg4 = 0);
    // A packet with a name: the BSTR lives for the packet only.
    SIPTR DoNamed(LONG type, SIPTR arg1, const char *name, SIPTR arg3 = 0, SIPTR arg4 = 0);

    BPTR Locate(const char *name, LONG access = SHARED_LOCK, BPTR dir = 0);
    void FreeLock(BPTR lock);
    // The file handle of a successful open (mode ACTION_FINDINPUT and so
    // on), or nullptr; the handle is freed by the fixture at the end.
    struct FileHandle *Open(LONG mode, const char *name, BPTR dir = 0);
    static struct OpenFile *Record(const struct FileHandle *fh);
    SIPTR Read(struct FileHandle *fh, void *buffer, ULONG length);
    SIPTR Write(struct FileHandle *fh, const void *data, ULONG length);
    SIPTR Write(struct FileHandle *fh, const std::vector<uint8_t> &data);
    SIPTR Seek(struct FileHandle *fh, LONG offset, LONG mode);
    SIPTR End(struct FileHandle *fh);
    // Reads from the position to the end in pieces of `piece` bytes.
    std::vector<uint8_t> ReadRest(struct FileHandle *fh, ULONG piece = 1000);
    // Creates (or empties) a file with these bytes and closes it.
    void PutFile(const char *name, const std::vector<uint8_t> &data);
    std::vector<uint8_t> GetFile(const char *name);

    // Moves the manual clock past the write-back and waits for it.
    void WriteBack();
    void Settle();

    // The disk in the drive now, as the independent reader sees it.
    D64Image OnDisk() const;
    std::vector<uint8_t> DiskBytes() const;

    // Bytes 0, 1, 2, ... of a file's contents.
    static std::vector<uint8_t> Bytes(size_t size, uint8_t seed = 0);

private:
    std::vector<struct FileHandle *> handles_;
};

#endif
