// A client of the real handler that checks every answer against a model of
// the flat file system: for each of two disks, the directory table in order
// (names found as given first, then without regard to case; contents,
// locks, deleted slots until they go), the free sectors and the volume
// name; the handler's volumes, which the two disks share when they have one
// name; and the open files with their positions. The fault sweeps, the
// random workload, the concurrent clients and the packet fuzzer all drive
// the handler through it.
//
// Each operation sends its packet, waits for the answer and for the handler
// to settle, and compares the answer with what the model predicts. On the
// first difference it stops: every later operation returns false at once
// and Divergence() says what differed.
#ifndef TARNEX_TEST_WORKLOAD_H
#define TARNEX_TEST_WORKLOAD_H

#include <cstdint>
#include <string>
#include <vector>

#include <host/client.h>

class Workload {
public:
    static constexpr int kDisks = 2;
    static constexpr int kDataSectors = 664; // a formatted disk, track 18 aside

    Workload(struct HostHandler *handler, struct HostDiskUnit *unit);
    ~Workload();
    Workload(const Workload &) = delete;
    Workload &operator=(const Workload &) = delete;

    // Puts disk `disk` into the empty drive: a formatted disk named `name`
    // (the model knows it empty), or, with `blank`, a disk of zeros, which
    // mounts read-only until it is formatted.
    bool InsertNew(int disk, const std::string &name, bool blank = false);
    // Makes disk `disk` a formatted disk named `name` with the disk ID `id`,
    // out of the drive. A name another disk has makes the two twins: one
    // takes the other's volume over, but not its open files.
    void Prepare(int disk, const std::string &name, const std::string &id = "YY");

    // The packets. `handle` is an index into the open files.
    bool Open(LONG mode, const std::string &name, int *handle = nullptr);
    bool Write(int handle, uint32_t length, uint32_t seed);
    bool Read(int handle, uint32_t length);
    bool Seek(int handle, LONG offset, LONG mode);
    bool Close(int handle);
    bool Delete(const std::string &name);
    bool Rename(const std::string &from, const std::string &to);
    bool Optimize();                       // look up $opt
    bool Relabel(const std::string &name); // ACTION_RENAME_DISK
    bool Inhibit(bool on);
    bool Format(const std::string &name); // while inhibited
    bool ExamineAll();                    // the root, then every entry
    bool Info();                          // ACTION_INFO: blocks used
    bool Alive();                         // the handler still answers

    // The clock past the write-back.
    bool WriteBack();
    // The disk in the drive out and `disk` in: after a write-back, so
    // nothing waits for the disk when it leaves. The same disk goes out and
    // comes back in. With `lockNth` >= 0, another tool locks a file of
    // `disk` while it is out: the lockNth-th live one, counted round.
    bool Swap(int disk, int lockNth = -1);
    // The disk in the drive against the model: sound, and holding exactly
    // the model's files in order, the volume name and the free sectors. Only
    // right after a write-back.
    bool CheckDisk();
    // Closes every open file (bringing its disk back when it is out),
    // ends an inhibition and takes the disk out; then the handler holds no
    // volume.
    bool Finish();
    // After a difference, without the model: ends an inhibition, puts each
    // disk with open files into the drive anew (so that it is mounted again),
    // closes every file, writes back, checks that the disk is sound (with
    // `check`; the marks of a failed operation that cost space but no file
    // pass) and takes it out. "" when all of that worked, else what did not.
    std::string Recover(bool check);

    // Model queries for generators.
    int Drive() const { return drive_; }
    // The disks were prepared with one name (and different IDs). A relabel
    // or a format could then leave a file's volume with a disk that can
    // never take it over again, so generators do neither while the other
    // disk has files open (relabel) or at all (format).
    bool Twins() const { return twins_; }
    bool Inhibited() const { return inhibited_; }
    int OpenCount() const;
    std::vector<int> OpenHandles() const;
    int HandlesOnDisk(int disk) const;
    // Closes that wait for the disk to come back to their volume.
    int ClosesWaitingFor(int disk) const;
    uint32_t Position(int handle) const { return handles_[size_t(handle)].pos; }
    uint32_t SizeOf(int handle) const;
    std::vector<std::string> LiveNames() const; // of the disk in the drive
    int FreeSectors() const;
    int Slots() const;
    std::string VolumeName(int disk) const { return disks_[disk].name; }

    bool Ok() const { return divergence_.empty(); }
    const std::string &Divergence() const { return divergence_; }
    // Whether the answer that differed was a failure reported to the
    // client (as opposed to a success that did not do what it said).
    bool FailureReported() const { return failureReported_; }
    // Operations checked so far.
    uint64_t Operations() const { return operations_; }
    // The last operations, oldest first, for reports.
    std::string History() const;

private:
    struct Entry {
        std::string name;
        std::vector<uint8_t> data;
        bool live = true;
        uint64_t id = 0;
        int readers = 0;
        bool writer = false;
        bool locked = false; // type bit 6: neither written nor deleted
    };
    struct Disk {
        std::string name;
        std::vector<Entry> slots; // the directory table
        int freeSectors = kDataSectors;
        bool readOnly = false;
        std::vector<uint8_t> image; // while out of the drive
        bool known = false;
    };
    // A volume of the handler: made by a mount, taken over by a disk of its
    // name while it is retained, gone with its last lock out of the drive.
    struct Volume {
        std::string name;
        int locks = 0;
        bool mounted = false;
        bool live = true;
    };
    // A close that waits for its file's own disk (made while inhibited, or
    // while a twin held the file's volume).
    struct PendingClose {
        int volume;
        int disk;
        uint64_t id;
    };
    struct Handle {
        struct FileHandle *fh = nullptr;
        int disk = -1;
        int volume = -1;
        uint64_t id = 0;
        uint32_t pos = 0;
        uint32_t startSize = 0;
        bool exclusive = false;
        bool chainChanged = false;
        bool open = false;
    };

    struct Answer {
        SIPTR res1 = 0;
        SIPTR res2 = 0;
    };
    Answer Send(LONG type, SIPTR a1 = 0, SIPTR a2 = 0, SIPTR a3 = 0, SIPTR a4 = 0);
    Answer SendNamed(LONG type, SIPTR a1, const std::string &name, SIPTR a3 = 0, SIPTR a4 = 0);
    bool Settle();
    // Compares an answer with the expected one: res2 only when res1 is the
    // failure value `failure`.
    bool Expect(const Answer &got, SIPTR res1, SIPTR res2, SIPTR failure);
    bool Fail(const std::string &what, bool reported);

    // Model helpers.
    bool Mounted() const { return drive_ >= 0 && !inhibited_ && mounted_; }
    bool Usable(const Handle &h) const { return Mounted() && h.disk == drive_ && h.volume == volume_; }
    Entry *Find(int disk, uint64_t id);
    int Lookup(const std::string &name) const; // slot in the drive's disk, or -1
    void LockWhileOut(int disk, int nth);
    void Trim(Disk &d);
    static int Blocks(size_t size) { return size == 0 ? 1 : int((size + 253) / 254); }
    LONG NoVolume() const;
    bool Mount();
    // The mounted volume leaves the drive (a removal or an inhibit).
    void Dismount();
    // A volume goes, with the closes that waited for its disks.
    void Retire(int volume);
    // A handle's lock is released: its volume may go.
    void Release(Handle &h);
    // 1 when a file of the volume open on another disk holds a lock on the
    // slot's first sector that conflicts with this access.
    bool ForeignConflict(int slot, bool exclusive) const;
    std::vector<uint8_t> DriveBytes() const;

    struct HostHandler *handler_;
    struct HostDiskUnit *unit_;
    Disk disks_[kDisks];
    std::vector<Handle> handles_;
    int drive_ = -1;
    bool mounted_ = false;
    bool inhibited_ = false;
    bool twins_ = false;
    std::vector<Volume> volumes_;
    std::vector<PendingClose> pendingCloses_;
    int volume_ = -1; // the mounted volume
    bool pending_ = false; // a write-back is scheduled
    uint64_t nextId_ = 1;
    std::string divergence_;
    bool failureReported_ = false;
    uint64_t operations_ = 0;
    std::string last_;
    std::vector<std::string> history_;
};

#endif
