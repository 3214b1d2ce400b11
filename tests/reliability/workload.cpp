/*
 * Drives the handler with packets while keeping a model of the disks, volumes and open files in
 * memory, and compares the two. A packet method sets last_, sends its packet through Send, works
 * out the expected answer from the inhibition, the mounted volume and the disk, and changes the
 * model only once the answer has matched. Mount, Dismount, Release and Retire follow a volume
 * through disk swaps and inhibitions, and pendingCloses_ holds what closes could not yet record on
 * their own disk. pending_ means that the disk lags behind the model: WriteBack clears it, and
 * CheckDisk compares the disk only when it is clear. Recover works apart from this and closes
 * files without asking the model for an answer.
 */
#include "workload.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include <dos/dos.h>
#include <dos/dosextens.h>
#include <host/host.h>

#include "d64_image.h"
#include "handler_harness.h"
#include "handler_state.h"
#include "image_check.h"
#include "open_file.h"

namespace {

constexpr SIPTR kNoAnswer = -12345; // res2 not compared

// The cast matters because stored names can hold bytes above 0x7F, such as 0xB7, which are
// negative in a signed char and outside what tolower accepts.
std::string Lower(const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Applied to names looked up as well as to names stored, so a name longer than the 16 bytes of a
// directory field still finds the file it created.
std::string Cut(const std::string &name)
{
    return name.substr(0, 16);
}

// A host name as it reads back from the disk: what the disk's character set
// cannot hold becomes a blank, the asterisk a middle dot, the colon a bar,
// the slash a backslash and the grave accent a minus.
std::string Stored(const std::string &name)
{
    std::string out;
    // Taken as unsigned, bytes above 0x7F fall under the first test and become blanks. "a*b" is
    // stored with 0xB7 in the middle and "x`y" as "x-y", so looking up the original spelling
    // compares against a different name.
    for (unsigned char c : Cut(name)) {
        if (c < 0x20 || c > 0x7A)
            out += ' ';
        else if (c == '*')
            out += char(0xB7);
        else if (c == ':')
            out += '|';
        else if (c == '/')
            out += '\\';
        else if (c == '`')
            out += '-';
        else
            out += char(c);
    }
    return out;
}

// The host form of a name field, byte by byte as the handler reads the
// disk's character set in lower-case mode, capitals at 0xC1-0xDA and at
// 0x61-0x7A.
std::string HostForm(const std::vector<uint8_t> &field)
{
    std::string out;
    for (uint8_t b : field) {
        char c;
        // This range has to be tested first, because the next test turns what is left above 0x7A
        // into an underscore. 0xC1 gives 0x41, "A", and 0x41 further down gives 0x61, "a".
        if (b >= 0xC1 && b <= 0xDA)
            c = char(b - 0x80);
        else if (b < 0x20 || b > 0x7A)
            c = '_';
        else if (b == 0x2A)
            c = char(0xB7);
        else if (b == 0x2F)
            c = '\\';
        else if (b == 0x3A)
            c = '|';
        else if (b >= 0x41 && b <= 0x5A)
            c = char(b + 0x20);
        else if (b == 0x5C)
            c = char(0xA3);
        else if (b == 0x5F)
            c = '{';
        else if (b == 0x60)
            c = '_';
        else if (b >= 0x61 && b <= 0x7A)
            c = char(b - 0x20);
        else
            c = char(b);
        out += c;
    }
    return out;
}

// The bytes a write sends: a stream of its own for every seed.
std::vector<uint8_t> Pattern(uint32_t length, uint32_t seed)
{
    std::vector<uint8_t> data(length);
    // The arithmetic wraps at 32 bits. Seed 0 starts at 1, the first step gives 0x41C67EA6, and
    // bits 16 to 23 make the first byte 0xC6. The same seed gives the same stream, so a shorter
    // length is a prefix of a longer one.
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < length; i++) {
        x = x * 1103515245u + 12345u;
        data[i] = uint8_t(x >> 16);
    }
    return data;
}

// The value is printed in decimal, with -1 for a position past the end of the bytes.
std::string Hex(const std::vector<uint8_t> &bytes, size_t at)
{
    std::ostringstream out;
    out << "byte " << at << " is " << (at < bytes.size() ? int(bytes[at]) : -1);
    return out.str();
}

} // namespace

Workload::Workload(struct HostHandler *handler, struct HostDiskUnit *unit) : handler_(handler), unit_(unit) {}

// Frees only the handle structures still held. No ACTION_END is sent, so closing the files in the
// handler is left to Close, Finish or Recover before this runs.
Workload::~Workload()
{
    for (Handle &h : handles_)
        if (h.fh)
            HostFreeFileHandle(h.fh);
}

// ---- Talking to the handler ---------------------------------------------

bool Workload::Settle()
{
    // Called after packets and disk changes so that the handler has finished its work before its
    // state or the drive is looked at. An ended process counts as a divergence.
    if (!HostWaitQuiescent(&handler_->hh_Process->pr_Task))
        return Fail("the handler process ended", false);
    return true;
}

std::string Workload::History() const
{
    std::string all;
    for (const std::string &line : history_)
        all += "\n  " + line;
    return all;
}

// The caller sets last_ first, since it goes into the history here and heads the message of a
// later Fail. The history keeps the 40 latest operations and drops the oldest. The result of
// Settle is not needed, because Settle has already recorded a process that ended.
Workload::Answer Workload::Send(LONG type, SIPTR a1, SIPTR a2, SIPTR a3, SIPTR a4)
{
    Answer a;
    operations_++;
    if (history_.size() == 40)
        history_.erase(history_.begin());
    history_.push_back(last_);
    a.res1 = HostDoPacket(HandlerPort(handler_), type, a1, a2, a3, a4, &a.res2);
    Settle();
    return a;
}

// The BSTR is freed only after Send has the answer and the handler has come to rest.
Workload::Answer Workload::SendNamed(LONG type, SIPTR a1, const std::string &name, SIPTR a3, SIPTR a4)
{
    BSTR bstr = HostAllocBSTR(name.c_str());
    Answer a = Send(type, a1, SIPTR(bstr), a3, a4);
    HostFreeBSTR(bstr);
    return a;
}

// Keeps only the first divergence, as later ones may merely follow from it. `reported` tells
// whether the handler itself answered with a failure, as opposed to a wrong result or an unsound
// disk. The constant false lets callers return the call directly.
bool Workload::Fail(const std::string &what, bool reported)
{
    if (divergence_.empty()) {
        divergence_ = last_ + ": " + what;
        failureReported_ = reported;
    }
    return false;
}

// `failure` is the value this packet type fails with: 0 for those answering with a boolean or a
// lock, -1 for read, write and seek. When the answers differ and the handler gave that value, the
// divergence is marked as reported. res2 is left out of the comparison when it is kNoAnswer.
bool Workload::Expect(const Answer &got, SIPTR res1, SIPTR res2, SIPTR failure)
{
    bool wrong = got.res1 != res1 || (res2 != kNoAnswer && got.res2 != res2);
    if (!wrong)
        return true;
    std::ostringstream out;
    out << "answered " << got.res1 << "/" << got.res2 << ", the model says " << res1;
    if (res2 != kNoAnswer)
        out << "/" << res2;
    return Fail(out.str(), got.res1 == failure);
}

// ---- Model helpers ---------------------------------------------------------

Workload::Entry *Workload::Find(int disk, uint64_t id)
{
    // Files are found by id because a rename changes the name and Optimize moves the slots. The
    // pointer holds only until the slots vector changes, and a deleted file gives null.
    for (Entry &e : disks_[disk].slots)
        if (e.live && e.id == id)
            return &e;
    return nullptr;
}

int Workload::Lookup(const std::string &name) const
{
    // A disk must be in the drive, since drive_ is used as an index here.
    const Disk &d = disks_[drive_];
    // The name as given first: ab and AB are two files.
    for (size_t i = 0; i < d.slots.size(); i++)
        if (d.slots[i].live && d.slots[i].name == Cut(name))
            return int(i);
    // Only when no name matches exactly does letter case stop counting, and then the first match
    // in directory order wins: "FILE1" finds "file1" if there is no "FILE1".
    std::string wanted = Lower(Cut(name));
    for (size_t i = 0; i < d.slots.size(); i++)
        if (d.slots[i].live && Lower(d.slots[i].name) == wanted)
            return int(i);
    return -1;
}

// Drops deleted slots at the end only. Live, deleted, live, deleted, deleted becomes three slots,
// and the gap at index 1 stays. The slot count decides whether a new file is appended or goes into
// a gap, so this has to happen at the same moments as in the handler.
void Workload::Trim(Disk &d)
{
    while (!d.slots.empty() && !d.slots.back().live)
        d.slots.pop_back();
}

// Tells apart the two reasons for having no volume: an empty drive, or a disk that is present but
// not mounted.
LONG Workload::NoVolume() const
{
    return drive_ < 0 ? ERROR_NO_DISK : ERROR_NOT_A_DOS_DISK;
}

// Needs a disk in the drive. It settles the directory's length, then the volume, and only then the
// waiting closes, because these are matched against the volume just chosen.
bool Workload::Mount()
{
    mounted_ = true;
    Trim(disks_[drive_]);
    Disk &d = disks_[drive_];
    // A retained volume of the disk's name is taken over, the newest first.
    volume_ = -1;
    for (int v = int(volumes_.size()) - 1; v >= 0 && volume_ < 0; v--)
        if (volumes_[size_t(v)].live && Lower(volumes_[size_t(v)].name) == Lower(d.name))
            volume_ = v;
    if (volume_ < 0) {
        volumes_.push_back(Volume{d.name});
        volume_ = int(volumes_.size()) - 1;
    }
    volumes_[size_t(volume_)].mounted = true;
    // The closes that waited for this disk are recorded; those of a file
    // the disk no longer has wait on, in vain. One whose file was changed
    // on its disk since, under another volume, may no longer recognise the
    // disk and record nothing, which leaves the disk as sound: the entry's
    // count follows the chain as it changes.
    for (size_t i = 0; i < pendingCloses_.size();) {
        const PendingClose &p = pendingCloses_[i];
        // The volume alone is not enough: twins share one, so the close must also belong to the
        // disk in the drive, and its file must still exist there.
        Entry *e = p.volume == volume_ && p.disk == drive_ ? Find(drive_, p.id) : nullptr;
        if (!e) {
            i++;
            continue;
        }
        // Recording a close changes the directory, so a write-back is due, except on a disk that
        // cannot be written.
        if (!d.readOnly)
            pending_ = true;
        // The index stays where it is, as the next element has moved into this place.
        pendingCloses_.erase(pendingCloses_.begin() + long(i));
    }
    return true;
}

// A volume without locks goes at once. One with files open stays live, so that Mount can take it
// over when a disk of that name returns. Without a mounted volume, as during an inhibition, only
// the flag is cleared.
void Workload::Dismount()
{
    mounted_ = false;
    if (volume_ < 0)
        return;
    Volume &v = volumes_[size_t(volume_)];
    v.mounted = false;
    if (v.locks == 0)
        Retire(volume_);
    volume_ = -1;
}

// The volume is marked and not erased, because handles, pending closes and volume_ refer to
// volumes by index. Its waiting closes go with it, since Mount looks only at live volumes and
// could not match them again.
void Workload::Retire(int volume)
{
    volumes_[size_t(volume)].live = false;
    for (size_t i = 0; i < pendingCloses_.size();) {
        const PendingClose &p = pendingCloses_[i];
        if (p.volume != volume) {
            i++;
            continue;
        }
        pendingCloses_.erase(pendingCloses_.begin() + long(i));
    }
}

// Gives back the one lock that Open took for the handle.
void Workload::Release(Handle &h)
{
    Volume &v = volumes_[size_t(h.volume)];
    v.locks--;
    // If a changed file is closed during an inhibition, its volume reaches zero locks with a close
    // still waiting. Retiring it here would drop that close before the Mount at the end of the
    // inhibition could record it.
    bool waits = false;
    for (const PendingClose &p : pendingCloses_)
        waits |= p.volume == h.volume;
    // While inhibited, a volume with closes to record waits for the end.
    if (v.locks == 0 && !v.mounted && !(inhibited_ && waits))
        Retire(h.volume);
}

// Covers twins. The handler tells files of one volume apart by the key of their first sector, so a
// file open on the absent twin clashes with a file here that starts in the same sector. Track 17,
// sector 3 gives 17 * 256 + 3 = 4355. Two shared uses do not clash. The first sector comes from
// the handler's own directory table, whose index must agree with the model's slot.
bool Workload::ForeignConflict(int slot, bool exclusive) const
{
    if (slot < 0 || size_t(slot) >= size_t(hs.entryCount))
        return false;
    const struct DirEntry &entry = hs.dirTable[slot];
    LONG key = entry.dir_FirstTrack * 256 + entry.dir_FirstSector;
    for (const Handle &g : handles_) {
        if (!g.open || g.volume != volume_ || g.disk == drive_)
            continue;
        // After a successful open, fh_Arg1 holds the handler's own record of the file, and the key
        // is read from its lock. That is why only open handles get this far.
        const struct OpenFile *file = reinterpret_cast<const struct OpenFile *>(g.fh->fh_Arg1);
        const struct FileLock *lock = static_cast<const struct FileLock *>(BADDR(file->of_Lock));
        if (lock->fl_Key == key && (exclusive || g.exclusive))
            return true;
    }
    return false;
}

// Reads from the drive itself, so changes that the handler has not written back yet are missing.
std::vector<uint8_t> Workload::DriveBytes() const
{
    std::vector<uint8_t> bytes(HOST_D64_SIZE);
    HostDiskReadImage(unit_, 0, bytes.data(), HOST_D64_SIZE);
    return bytes;
}

int Workload::OpenCount() const
{
    return int(OpenHandles().size());
}

std::vector<int> Workload::OpenHandles() const
{
    std::vector<int> open;
    for (size_t i = 0; i < handles_.size(); i++)
        if (handles_[i].open)
            open.push_back(int(i));
    return open;
}

int Workload::HandlesOnDisk(int disk) const
{
    int n = 0;
    for (const Handle &h : handles_)
        n += h.open && h.disk == disk;
    return n;
}

int Workload::ClosesWaitingFor(int disk) const
{
    int n = 0;
    for (const PendingClose &p : pendingCloses_)
        n += p.disk == disk;
    return n;
}

// Taken from the model, so it also works while the file's disk is out of the drive. It gives 0 if
// the file is not found.
uint32_t Workload::SizeOf(int handle) const
{
    const Handle &h = handles_[size_t(handle)];
    for (const Entry &e : disks_[h.disk].slots)
        if (e.live && e.id == h.id)
            return uint32_t(e.data.size());
    return 0;
}

std::vector<std::string> Workload::LiveNames() const
{
    std::vector<std::string> names;
    if (drive_ >= 0)
        for (const Entry &e : disks_[drive_].slots)
            if (e.live)
                names.push_back(e.name);
    return names;
}

int Workload::FreeSectors() const
{
    return drive_ >= 0 ? disks_[drive_].freeSectors : 0;
}

// Counts deleted slots too, as they still take up directory places.
int Workload::Slots() const
{
    return drive_ >= 0 ? int(disks_[drive_].slots.size()) : 0;
}

// ---- Disks ------------------------------------------------------------------

bool Workload::InsertNew(int disk, const std::string &name, bool blank)
{
    if (!Ok())
        return false;
    last_ = "insert new disk " + std::to_string(disk);
    if (drive_ >= 0)
        return Fail("the drive is not empty", false);
    D64Image image;
    if (!blank)
        image.Format(name);
    Disk &d = disks_[disk];
    d = Disk{};
    d.known = true;
    // A blank disk is modelled as mounted but read-only, with sixteen underscores for a name and
    // no free sectors. Format is what makes it writable.
    d.name = blank ? std::string(16, '_') : Cut(name);
    d.readOnly = blank;
    d.freeSectors = blank ? 0 : kDataSectors;
    if (!HostDiskInsert(unit_, image.Data().data(), ULONG(image.Data().size()), FALSE))
        return Fail("the drive refused the disk", false);
    drive_ = disk;
    if (!Settle())
        return false;
    // During an inhibition the handler mounts nothing; the Mount then happens in Inhibit(false).
    if (!inhibited_)
        Mount();
    return true;
}

// Only builds the image and the model's disk; Swap brings it into the drive.
void Workload::Prepare(int disk, const std::string &name, const std::string &id)
{
    D64Image image;
    image.Format(name, D64Image::Bytes(id.begin(), id.end()));
    // Volumes are matched by name without regard to case, so twins are recognised in the same way.
    // Once set, the mark stays, even if a disk is relabelled or prepared again.
    for (int other = 0; other < kDisks; other++)
        twins_ |= other != disk && disks_[other].known && Lower(disks_[other].name) == Lower(Cut(name));
    disks_[disk] = Disk{};
    disks_[disk].known = true;
    disks_[disk].name = Cut(name);
    disks_[disk].image = image.Data();
}

bool Workload::WriteBack()
{
    if (!Ok())
        return false;
    last_ = "write-back";
    // The write-back is delayed, and moving the clock on makes it due without real waiting.
    HostClockAdvance(1, 0);
    if (!Settle())
        return false;
    // The directory is shortened only when there was something to write. Without a mounted volume
    // both the slots and pending_ stay as they are.
    if (pending_ && Mounted())
        Trim(disks_[drive_]);
    if (Mounted())
        pending_ = false;
    return true;
}

void Workload::LockWhileOut(int disk, int nth)
{
    Disk &d = disks_[disk];
    std::vector<Entry *> live;
    for (Entry &e : d.slots)
        if (e.live)
            live.push_back(&e);
    if (live.empty() || d.readOnly)
        return;
    // Any non-negative number picks a file: 7 with three live files gives index 1.
    size_t index = size_t(nth) % live.size();
    last_ = "lock " + live[index]->name + " on disk " + std::to_string(disk) + " out of the drive";
    // The live files of the model are the files of the disk's directory,
    // in order: the disk was written back before it left.
    D64Image image = D64Image::FromBytes(d.image);
    size_t k = 0;
    // k counts only entries in use, because the increment is not reached for a deleted one. With
    // types 0x82, 0 and 0x82, index 1 picks the third entry. Byte 2 of a slot is the file type,
    // which carries the lock bit.
    for (const D64Image::Entry &e : image.Directory())
        if ((e.type & 7) != 0 && k++ == index)
            image.Slot(e.sector, e.slot)[2] |= D64Image::kLocked;
    d.image = image.Data();
    live[index]->locked = true;
}

bool Workload::Swap(int disk, int lockNth)
{
    if (!Ok())
        return false;
    if (!disks_[disk].known)
        return Fail("swap to a disk never inserted", false);
    if (drive_ >= 0) {
        // The write-back has to come before the image is saved, or the disk would return without
        // its latest changes. The saved image is also what comes back when a disk is swapped for
        // itself.
        if (!WriteBack())
            return false;
        last_ = "swap: disk " + std::to_string(drive_) + " out";
        disks_[drive_].image = DriveBytes();
        HostDiskRemove(unit_);
        // An inhibition has already dismounted the volume.
        if (!inhibited_)
            Dismount();
        drive_ = -1;
        mounted_ = false;
        pending_ = false;
        if (!Settle())
            return false;
    }
    // This has to wait until the outgoing image is saved, since the disk may be the same one, and
    // has to be done before the image goes into the drive.
    if (lockNth >= 0)
        LockWhileOut(disk, lockNth);
    last_ = "swap: disk " + std::to_string(disk) + " in";
    const std::vector<uint8_t> &image = disks_[disk].image;
    if (!HostDiskInsert(unit_, image.data(), ULONG(image.size()), FALSE))
        return Fail("the drive refused the disk", false);
    drive_ = disk;
    if (!Settle())
        return false;
    if (!inhibited_)
        Mount();
    return true;
}

bool Workload::CheckDisk()
{
    if (!Ok())
        return false;
    last_ = "check of the disk";
    // With a write-back still due the disk is expected to differ from the model, so nothing is
    // compared and the check passes. Call WriteBack first for a real check.
    if (drive_ < 0 || pending_)
        return true;
    D64Image image = D64Image::FromBytes(DriveBytes());
    const Disk &d = disks_[drive_];
    if (d.readOnly)
        return true;
    // Strict with files open and closes waiting or lost: the handler
    // records each chain's count as the chain changes.
    std::vector<std::string> problems = CheckImage(image);
    if (!problems.empty())
        return Fail("unsound disk: " + problems.front() + (problems.size() > 1 ? " (and more)" : ""), false);
    // Both lists are in directory order, so they are compared by position; a file in the wrong
    // place fails as a wrong name.
    std::vector<ImageFile> files = ImageFiles(image);
    std::vector<const Entry *> live;
    for (const Entry &e : d.slots)
        if (e.live)
            live.push_back(&e);
    if (files.size() != live.size())
        return Fail("the disk holds " + std::to_string(files.size()) + " files, the model " +
                        std::to_string(live.size()),
                    false);
    for (size_t i = 0; i < files.size(); i++) {
        if (HostForm(files[i].name) != live[i]->name)
            return Fail("file " + std::to_string(i) + " on the disk is not " + live[i]->name, false);
        if (((files[i].type & D64Image::kLocked) != 0) != live[i]->locked)
            return Fail("file " + live[i]->name + " on the disk is " + (live[i]->locked ? "not " : "") + "locked",
                        false);
        if (files[i].data != live[i]->data)
            return Fail("file " + live[i]->name + " on the disk has " + std::to_string(files[i].data.size()) +
                            " bytes other than the model's " + std::to_string(live[i]->data.size()),
                        false);
    }
    // The disk name is the 16 bytes from offset 144 of the BAM sector.
    if (D64Image::Trimmed(std::span<const uint8_t>(image.Bam().data() + 144, 16)) != D64Image::HostName(d.name))
        return Fail("the disk is not named " + d.name, false);
    if (image.FreeTotal(false) != d.freeSectors)
        return Fail("the disk has " + std::to_string(image.FreeTotal(false)) + " free sectors, the model " +
                        std::to_string(d.freeSectors),
                    false);
    return true;
}

// Ends any inhibition, closes each file with its own disk in the drive, and then checks and
// removes the last disk. Afterwards no handle is open and the drive is empty, so the handler's
// memory can be compared with its starting point.
bool Workload::Finish()
{
    if (!Ok())
        return false;
    if (inhibited_ && !Inhibit(false))
        return false;
    for (int disk = 0; disk < kDisks; disk++) {
        if (HandlesOnDisk(disk) == 0)
            continue;
        if (drive_ != disk && !Swap(disk))
            return false;
        // OpenHandles returns a list of its own, so closing files does not disturb the loop.
        for (int h : OpenHandles())
            if (handles_[size_t(h)].disk == disk && !Close(h))
                return false;
    }
    if (drive_ >= 0) {
        if (!WriteBack() || !CheckDisk())
            return false;
        last_ = "finish: disk out";
        disks_[drive_].image = DriveBytes();
        HostDiskRemove(unit_);
        Dismount();
        drive_ = -1;
        return Settle();
    }
    return true;
}

// Clears up after a divergence or a fault, when the model can no longer be relied on. Packets go
// out directly and are judged only by success. Volumes and pending closes of the model are not
// kept up, so it is meant as the last use of the workload. Returns "" when all files are closed
// and the drive is empty.
std::string Workload::Recover(bool check)
{
    SIPTR res2;
    struct MsgPort *port = HandlerPort(handler_);
    struct Task *task = &handler_->hh_Process->pr_Task;
    if (HostDoPacket(port, ACTION_INHIBIT, DOSFALSE, 0, 0, 0, &res2) != DOSTRUE)
        return "the end of an inhibition is refused";
    inhibited_ = false;
    // A careful user: the write-back has run before a disk leaves.
    auto takeOut = [&] {
        HostClockAdvance(1, 0);
        if (!HostWaitQuiescent(task))
            return false;
        if (drive_ >= 0) {
            disks_[drive_].image = DriveBytes();
            HostDiskRemove(unit_);
            drive_ = -1;
        }
        return HostWaitQuiescent(task) != FALSE;
    };
    auto putIn = [&](int disk) {
        const std::vector<uint8_t> &image = disks_[disk].image;
        if (!HostDiskInsert(unit_, image.data(), ULONG(image.size()), FALSE))
            return false;
        drive_ = disk;
        return HostWaitQuiescent(task) != FALSE;
    };
    for (int disk = 0; disk < kDisks; disk++) {
        for (Handle &h : handles_) {
            if (!h.open || h.disk != disk)
                continue;
            // With another disk in the drive no packet is sent, and the 0 leads straight to the
            // swap below.
            SIPTR res1 = drive_ == disk ? HostDoPacket(port, ACTION_END, h.fh->fh_Arg1, 0, 0, 0, &res2) : 0;
            // Out of the drive, or not mounted since the fault: once more.
            if (res1 != DOSTRUE) {
                if (!takeOut() || !putIn(disk))
                    return "disk " + std::to_string(disk) + " cannot be put back";
                res1 = HostDoPacket(port, ACTION_END, h.fh->fh_Arg1, 0, 0, 0, &res2);
            }
            if (res1 != DOSTRUE)
                return "a file cannot be closed: " + std::to_string(res1) + "/" + std::to_string(res2);
            h.open = false;
            HostFreeFileHandle(h.fh);
            h.fh = nullptr;
        }
    }
    HostClockAdvance(1, 0);
    if (!HostWaitQuiescent(task))
        return "the handler ended";
    // The check is the lenient one: lost sectors and wrong block counts may remain from an
    // operation that failed half-way.
    if (check && drive_ >= 0 && !disks_[drive_].readOnly) {
        std::vector<std::string> problems = CheckImage(D64Image::FromBytes(DriveBytes()), false);
        if (!problems.empty())
            return "unsound disk: " + problems.front();
    }
    if (!takeOut())
        return "the handler ended";
    return "";
}

// ---- Packets ------------------------------------------------------------------

bool Workload::Open(LONG mode, const std::string &name, int *handle)
{
    if (!Ok())
        return false;
    last_ = (mode == ACTION_FINDINPUT ? "open for input " : mode == ACTION_FINDUPDATE ? "open for update " : "open for output ") + name;
    struct FileHandle *fh = HostAllocFileHandle();
    BSTR bstr = HostAllocBSTR(name.c_str());
    Answer got = Send(mode, SIPTR(MKBADDR(fh)), 0, SIPTR(bstr));
    HostFreeBSTR(bstr);

    // The expected answer is worked out completely before the model changes. The order of the
    // tests matters, because res2 is compared: a file both in use and locked must answer "in use".
    SIPTR res2 = 0;
    bool opens = false, creates = false, truncates = false;
    int slot = -1;
    if (inhibited_) {
        res2 = ERROR_NOT_A_DOS_DISK;
    } else if (!Mounted()) {
        res2 = NoVolume();
    } else {
        Disk &d = disks_[drive_];
        slot = Lookup(name);
        // Readers share a file, so only a writer stands in the way. Update and output need the
        // file alone and are refused by readers as well.
        if (mode == ACTION_FINDINPUT) {
            if (slot < 0)
                res2 = ERROR_OBJECT_NOT_FOUND;
            else if (d.slots[size_t(slot)].writer || ForeignConflict(slot, false))
                res2 = ERROR_OBJECT_IN_USE;
            else
                opens = true;
        } else if (slot >= 0) {
            const Entry &e = d.slots[size_t(slot)];
            if (e.writer || e.readers > 0 || ForeignConflict(slot, true))
                res2 = ERROR_OBJECT_IN_USE;
            else if (e.locked)
                res2 = ERROR_WRITE_PROTECTED;
            else
                opens = true, truncates = mode == ACTION_FINDOUTPUT && !d.readOnly;
        } else if (d.readOnly) {
            res2 = ERROR_DISK_WRITE_PROTECTED;
        } else if ((d.slots.size() >= 144 && std::none_of(d.slots.begin(), d.slots.end(),
                                                           [](const Entry &e) { return !e.live; })) ||
                   d.freeSectors == 0) {
            // A new file needs a directory slot and, at once, one sector. The directory holds 144
            // entries, 18 sectors of 8, and a deleted one among them can still be used.
            res2 = ERROR_DISK_FULL;
        } else {
            opens = creates = true;
        }
    }
    if (!opens) {
        HostFreeFileHandle(fh);
        return Expect(got, 0, res2, 0);
    }
    if (!Expect(got, DOSTRUE, kNoAnswer, 0)) {
        HostFreeFileHandle(fh);
        return false;
    }
    Disk &d = disks_[drive_];
    if (creates) {
        Entry e;
        e.name = Stored(name);
        e.id = nextId_++;
        // At the end while there is room, else in the first deleted slot.
        if (d.slots.size() < 144) {
            d.slots.push_back(e);
            slot = int(d.slots.size()) - 1;
        } else {
            auto empty = std::find_if(d.slots.begin(), d.slots.end(), [](const Entry &x) { return !x.live; });
            slot = int(empty - d.slots.begin());
            *empty = e;
        }
        // Even an empty file occupies one sector.
        d.freeSectors--;
        pending_ = true;
    }
    Entry &e = d.slots[size_t(slot)];
    Handle h;
    h.fh = fh;
    h.disk = drive_;
    h.volume = volume_;
    volumes_[size_t(volume_)].locks++;
    h.id = e.id;
    h.exclusive = mode != ACTION_FINDINPUT;
    // Taken before the truncation below, so that Close notices a file that was emptied.
    h.startSize = uint32_t(e.data.size());
    h.open = true;
    if (truncates) {
        // The first sector stays with the file: 600 bytes fill 3 blocks, of which 2 become free.
        d.freeSectors += Blocks(e.data.size()) - 1;
        // Only sectors freed change the chain, as the handler counts it: a
        // close that waits for its disk records nothing for an empty file
        // emptied again.
        h.chainChanged = Blocks(e.data.size()) > 1;
        e.data.clear();
        pending_ = true;
    }
    if (h.exclusive)
        e.writer = true;
    else
        e.readers++;
    // Handle numbers are indices into this list, which only grows, so the number of a closed file
    // is not given out again.
    handles_.push_back(h);
    if (handle)
        *handle = int(handles_.size()) - 1;
    return true;
}

bool Workload::Write(int handle, uint32_t length, uint32_t seed)
{
    if (!Ok())
        return false;
    Handle &h = handles_[size_t(handle)];
    // Each open file keeps its own size: after a write through one of two
    // handles on a file the other's view lags, which the model leaves out.
    for (const Handle &other : handles_)
        if (&other != &h && other.open && other.disk == h.disk && other.id == h.id)
            return true;
    last_ = "write " + std::to_string(length) + " bytes to handle " + std::to_string(handle) + " at " +
            std::to_string(h.pos);
    std::vector<uint8_t> data = Pattern(length, seed);
    Answer got = Send(ACTION_WRITE, h.fh->fh_Arg1, SIPTR(data.data()), SIPTR(length));
    if (inhibited_)
        return Expect(got, -1, ERROR_NOT_A_DOS_DISK, -1);
    if (!Usable(h))
        return Expect(got, -1, ERROR_DEVICE_NOT_MOUNTED, -1);
    Disk &d = disks_[h.disk];
    if (d.readOnly)
        return Expect(got, -1, ERROR_DISK_WRITE_PROTECTED, -1);
    // The file must exist: Delete is refused while it is open, and Format is not modelled then.
    Entry *e = Find(h.disk, h.id);
    size_t size = e->data.size();
    // The file can reach its own blocks plus all free ones. With 300 bytes (2 blocks), 1 free
    // sector and the position at 300, 254 * 3 - 300 = 462 bytes fit. A write of 500 must then
    // answer 462 together with the disk-full error.
    uint64_t room = uint64_t(254) * uint64_t(Blocks(size) + d.freeSectors) - h.pos;
    uint32_t written = uint32_t(std::min<uint64_t>(length, room));
    if (written < length) {
        if (!Expect(got, written, ERROR_DISK_FULL, -1))
            return false;
    } else if (!Expect(got, written, kNoAnswer, -1)) {
        return false;
    }
    if (written == 0)
        return true;
    // Overwriting inside the file leaves its size alone. Growing from 250 to 260 bytes takes the
    // file from 1 block to 2 and uses one free sector.
    size_t end = std::max<size_t>(size, h.pos + size_t(written));
    int grown = Blocks(end) - Blocks(size);
    e->data.resize(end);
    std::copy(data.begin(), data.begin() + written, e->data.begin() + h.pos);
    d.freeSectors -= grown;
    // pending_ is not set here; Close does that, or queues the change if the disk is not at hand.
    h.chainChanged |= grown > 0;
    h.pos += written;
    return true;
}

bool Workload::Read(int handle, uint32_t length)
{
    if (!Ok())
        return false;
    Handle &h = handles_[size_t(handle)];
    last_ = "read " + std::to_string(length) + " bytes from handle " + std::to_string(handle) + " at " +
            std::to_string(h.pos);
    std::vector<uint8_t> buffer(length);
    Answer got = Send(ACTION_READ, h.fh->fh_Arg1, SIPTR(buffer.data()), SIPTR(length));
    if (inhibited_)
        return Expect(got, -1, ERROR_NOT_A_DOS_DISK, -1);
    if (!Usable(h))
        return Expect(got, -1, ERROR_DEVICE_NOT_MOUNTED, -1);
    const Entry *e = Find(h.disk, h.id);
    // The position is never beyond the size, as Seek refuses that, so the subtraction cannot wrap.
    // At 508 of 600 bytes a read of 254 gives 92, and at the end it gives 0 without an error.
    uint32_t n = std::min<uint32_t>(length, uint32_t(e->data.size()) - h.pos);
    if (!Expect(got, n, kNoAnswer, -1))
        return false;
    for (uint32_t i = 0; i < n; i++)
        if (buffer[i] != e->data[h.pos + i])
            return Fail("read a wrong byte at " + std::to_string(h.pos + i) + ": " + Hex(buffer, i) + ", the model " +
                            std::to_string(e->data[h.pos + i]),
                        false);
    h.pos += n;
    return true;
}

bool Workload::Seek(int handle, LONG offset, LONG mode)
{
    if (!Ok())
        return false;
    Handle &h = handles_[size_t(handle)];
    last_ = "seek handle " + std::to_string(handle) + " by " + std::to_string(offset) + " mode " + std::to_string(mode);
    Answer got = Send(ACTION_SEEK, h.fh->fh_Arg1, SIPTR(offset), SIPTR(mode));
    if (inhibited_)
        return Expect(got, -1, ERROR_NOT_A_DOS_DISK, -1);
    if (!Usable(h))
        return Expect(got, -1, ERROR_DEVICE_NOT_MOUNTED, -1);
    uint32_t size = SizeOf(handle);
    uint32_t target;
    if (mode == OFFSET_BEGINNING)
        target = uint32_t(offset);
    else if (mode == OFFSET_CURRENT)
        target = h.pos + uint32_t(offset);
    else if (mode == OFFSET_END)
        target = size + uint32_t(offset);
    else
        return Expect(got, -1, ERROR_SEEK_ERROR, -1);
    // The sums are unsigned and wrap: position 10 with offset -11 gives 0xFFFFFFFF, which is
    // negative as a LONG and refused. The end of the file itself is a valid target.
    if (LONG(target) < 0 || target > size)
        return Expect(got, -1, ERROR_SEEK_ERROR, -1);
    // A successful seek answers with the old position, so h.pos may change only afterwards.
    if (!Expect(got, SIPTR(h.pos), kNoAnswer, -1))
        return false;
    h.pos = target;
    return true;
}

bool Workload::Close(int handle)
{
    if (!Ok())
        return false;
    Handle &h = handles_[size_t(handle)];
    last_ = "close handle " + std::to_string(handle);
    Answer got = Send(ACTION_END, h.fh->fh_Arg1);
    // While inhibited, or while a twin holds the file's volume, the file is
    // let go and what its close records waits for its own disk.
    bool waits = inhibited_ || (Mounted() && h.volume == volume_ && h.disk != drive_);
    // A refused close leaves the handle open in the model too, to be closed again once its disk is
    // back.
    if (!waits && !Usable(h))
        return Expect(got, 0, ERROR_DEVICE_NOT_MOUNTED, 0);
    if (!Expect(got, DOSTRUE, kNoAnswer, 0))
        return false;
    Entry *e = Find(h.disk, h.id);
    // Size alone would miss a file of 600 bytes that was truncated and filled with 600 new ones;
    // chainChanged catches that.
    if (h.chainChanged || e->data.size() != h.startSize) {
        if (waits)
            pendingCloses_.push_back(PendingClose{h.volume, h.disk, h.id});
        else
            pending_ = true;
    }
    if (h.exclusive)
        e->writer = false;
    else
        e->readers--;
    h.open = false;
    HostFreeFileHandle(h.fh);
    h.fh = nullptr;
    // Has to follow the queueing above, because Release keeps an inhibited volume only if it finds
    // a close waiting for it.
    Release(h);
    return true;
}

bool Workload::Delete(const std::string &name)
{
    if (!Ok())
        return false;
    last_ = "delete " + name;
    Answer got = SendNamed(ACTION_DELETE_OBJECT, 0, name);
    if (inhibited_)
        return Expect(got, 0, ERROR_NOT_A_DOS_DISK, 0);
    if (!Mounted())
        return Expect(got, 0, NoVolume(), 0);
    Disk &d = disks_[drive_];
    if (d.readOnly)
        return Expect(got, 0, ERROR_DISK_WRITE_PROTECTED, 0);
    int slot = Lookup(name);
    if (slot < 0)
        return Expect(got, 0, ERROR_OBJECT_NOT_FOUND, 0);
    Entry &e = d.slots[size_t(slot)];
    // Being in use is tested before the lock bit, which decides the error that is expected.
    if (e.writer || e.readers > 0 || ForeignConflict(slot, true))
        return Expect(got, 0, ERROR_OBJECT_IN_USE, 0);
    if (e.locked)
        return Expect(got, 0, ERROR_DELETE_PROTECTED, 0);
    if (!Expect(got, DOSTRUE, kNoAnswer, 0))
        return false;
    // The slot stays as a gap, so the files behind it keep their places until Trim, Optimize or a
    // new file in a full directory removes it.
    e.live = false;
    d.freeSectors += Blocks(e.data.size());
    pending_ = true;
    return true;
}

bool Workload::Rename(const std::string &from, const std::string &to)
{
    if (!Ok())
        return false;
    last_ = "rename " + from + " to " + to;
    BSTR target = HostAllocBSTR(to.c_str());
    Answer got = SendNamed(ACTION_RENAME_OBJECT, 0, from, 0, SIPTR(target));
    HostFreeBSTR(target);
    if (inhibited_)
        return Expect(got, 0, ERROR_NOT_A_DOS_DISK, 0);
    if (!Mounted())
        return Expect(got, 0, NoVolume(), 0);
    Disk &d = disks_[drive_];
    if (d.readOnly)
        return Expect(got, 0, ERROR_DISK_WRITE_PROTECTED, 0);
    int slot = Lookup(from);
    if (slot < 0)
        return Expect(got, 0, ERROR_OBJECT_NOT_FOUND, 0);
    // Unlike Delete, a rename is allowed while others read the file, and the lock bit does not
    // prevent it.
    if (d.slots[size_t(slot)].writer || ForeignConflict(slot, false))
        return Expect(got, 0, ERROR_OBJECT_IN_USE, 0);
    // Compared in the form the disk will hold: renaming to "x`y" clashes with an existing "X-Y".
    std::string stored = Stored(to);
    if (stored.empty())
        return Expect(got, 0, ERROR_INVALID_COMPONENT_NAME, 0);
    // A name another file has is refused; the file's own in other letters is not.
    for (size_t i = 0; i < d.slots.size(); i++)
        if (int(i) != slot && d.slots[i].live && Lower(d.slots[i].name) == Lower(stored))
            return Expect(got, 0, ERROR_OBJECT_EXISTS, 0);
    if (!Expect(got, DOSTRUE, kNoAnswer, 0))
        return false;
    d.slots[size_t(slot)].name = stored;
    pending_ = true;
    return true;
}

bool Workload::Optimize()
{
    if (!Ok())
        return false;
    last_ = "look up $opt";
    // Looking up this name makes the handler close the gaps in the directory and answer with a
    // lock, which is freed below.
    Answer got = SendNamed(ACTION_LOCATE_OBJECT, 0, "$opt", SHARED_LOCK);
    if (inhibited_)
        return Expect(got, 0, ERROR_NOT_A_DOS_DISK, 0);
    if (!Mounted())
        return Expect(got, 0, NoVolume(), 0);
    Disk &d = disks_[drive_];
    if (d.readOnly)
        return Expect(got, 0, ERROR_DISK_WRITE_PROTECTED, 0);
    // The lock's value cannot be predicted, so any answer but 0 counts as success.
    if (got.res1 == 0)
        return Fail("no lock on $opt (" + std::to_string(got.res2) + ")", true);
    // Live files keep their order and move up: a, gap, b becomes a, b. Handles are not affected,
    // since they hold ids and not slots.
    d.slots.erase(std::remove_if(d.slots.begin(), d.slots.end(), [](const Entry &e) { return !e.live; }),
                  d.slots.end());
    pending_ = true;
    last_ = "free the lock on $opt";
    return Expect(Send(ACTION_FREE_LOCK, got.res1), DOSTRUE, kNoAnswer, 0);
}

bool Workload::Relabel(const std::string &name)
{
    if (!Ok())
        return false;
    last_ = "relabel to " + name;
    BSTR bstr = HostAllocBSTR(name.c_str());
    Answer got = Send(ACTION_RENAME_DISK, SIPTR(bstr));
    HostFreeBSTR(bstr);
    if (inhibited_)
        return Expect(got, 0, ERROR_NOT_A_DOS_DISK, 0);
    if (!Mounted())
        return Expect(got, 0, NoVolume(), 0);
    Disk &d = disks_[drive_];
    if (d.readOnly)
        return Expect(got, 0, ERROR_DISK_WRITE_PROTECTED, 0);
    if (!Expect(got, DOSTRUE, kNoAnswer, 0))
        return false;
    d.name = Cut(name);
    // The volume is renamed along with the disk, as Mount finds a retained volume by comparing the
    // two names.
    volumes_[size_t(volume_)].name = d.name;
    pending_ = true;
    return true;
}

bool Workload::Inhibit(bool on)
{
    if (!Ok())
        return false;
    last_ = on ? "inhibit" : "end the inhibition";
    Answer got = Send(ACTION_INHIBIT, on ? DOSTRUE : DOSFALSE);
    if (!Expect(got, DOSTRUE, kNoAnswer, 0))
        return false;
    // Repeating the current state is answered with success and changes nothing.
    if (on && !inhibited_) {
        // The handler writes back before it lets go of the disk, so the directory is shortened
        // here as in WriteBack.
        if (pending_ && Mounted())
            Trim(disks_[drive_]);
        pending_ = false;
        Dismount();
        inhibited_ = true;
    } else if (!on && inhibited_) {
        // Mounting comes before the clean-up below: a volume without locks may have been kept just
        // for its waiting closes, and Mount has to take it over before it could be retired.
        if (drive_ >= 0)
            Mount();
        inhibited_ = false;
        // The volumes whose last lock went meanwhile go now.
        for (size_t v = 0; v < volumes_.size(); v++)
            if (volumes_[v].live && !volumes_[v].mounted && volumes_[v].locks == 0)
                Retire(int(v));
    }
    return true;
}

bool Workload::Format(const std::string &name)
{
    if (!Ok())
        return false;
    last_ = "format as " + name;
    if (drive_ >= 0 && HandlesOnDisk(drive_) > 0)
        return Fail("formatting a disk with open files is not modelled", false);
    BSTR bstr = HostAllocBSTR(name.c_str());
    Answer got = Send(ACTION_FORMAT, SIPTR(bstr), 0);
    HostFreeBSTR(bstr);
    // Formatting is accepted only during an inhibition; otherwise the handler answers that the
    // disk is in use.
    if (!inhibited_)
        return Expect(got, 0, ERROR_OBJECT_IN_USE, 0);
    if (drive_ < 0)
        return Expect(got, 0, ERROR_NO_DISK, 0);
    if (!Expect(got, DOSTRUE, kNoAnswer, 0))
        return false;
    // No volume is touched, since none is mounted during an inhibition. The new name counts when
    // Inhibit(false) mounts the disk.
    Disk &d = disks_[drive_];
    d.name = Cut(name);
    d.slots.clear();
    d.freeSectors = kDataSectors;
    d.readOnly = false;
    return true;
}

bool Workload::ExamineAll()
{
    if (!Ok())
        return false;
    last_ = "examine the root";
    struct FileInfoBlock *fib = HostAllocFIB();
    // A zero lock stands for the root directory. The same block is then passed to each
    // examine-next, because it carries the position in the directory.
    Answer got = Send(ACTION_EXAMINE_OBJECT, 0, SIPTR(MKBADDR(fib)));
    bool ok;
    if (inhibited_) {
        ok = Expect(got, 0, ERROR_NOT_A_DOS_DISK, 0);
    } else if (!Mounted()) {
        ok = Expect(got, 0, ERROR_DEVICE_NOT_MOUNTED, 0);
    } else if ((ok = Expect(got, DOSTRUE, kNoAnswer, 0))) {
        // The name in the block starts with its length byte, so the text begins one byte later.
        std::string volume(fib->fib_FileName + 1, size_t(UBYTE(fib->fib_FileName[0])));
        if (volume != disks_[drive_].name)
            ok = Fail("the root is named " + volume + ", the model " + disks_[drive_].name, false);
        for (const Entry &e : disks_[drive_].slots) {
            if (!ok || !e.live)
                continue;
            last_ = "examine next, expecting " + e.name;
            got = Send(ACTION_EXAMINE_NEXT, 0, SIPTR(MKBADDR(fib)));
            if (!(ok = Expect(got, DOSTRUE, kNoAnswer, 0)))
                break;
            std::string name(fib->fib_FileName + 1, size_t(UBYTE(fib->fib_FileName[0])));
            // For write and delete, a set protection bit means that the action is forbidden, so a
            // locked file shows both and an unlocked one shows 0.
            LONG protection = e.locked ? FIBF_WRITE | FIBF_DELETE : 0;
            if (name != e.name || fib->fib_Size != LONG(e.data.size()) || fib->fib_NumBlocks != Blocks(e.data.size()) ||
                fib->fib_Protection != protection)
                ok = Fail("examined " + name + " of " + std::to_string(fib->fib_Size) + " bytes, " +
                              std::to_string(fib->fib_NumBlocks) + " blocks, protection " +
                              std::to_string(fib->fib_Protection) + "; the model " + e.name + " of " +
                              std::to_string(e.data.size()) + (e.locked ? ", locked" : ""),
                          false);
        }
        if (ok) {
            last_ = "examine next, expecting the end";
            ok = Expect(Send(ACTION_EXAMINE_NEXT, 0, SIPTR(MKBADDR(fib))), 0, ERROR_NO_MORE_ENTRIES, 0);
        }
    }
    HostFreeFIB(fib);
    return ok;
}

bool Workload::Info()
{
    if (!Ok())
        return false;
    last_ = "info";
    struct InfoData *info = HostAllocInfoData();
    Answer got = Send(ACTION_INFO, 0, SIPTR(MKBADDR(info)));
    bool ok;
    if (inhibited_) {
        // Without a volume the packet must still succeed, but the numbers in it are not compared.
        ok = Expect(got, 0, ERROR_NOT_A_DOS_DISK, 0);
    } else if ((ok = Expect(got, DOSTRUE, kNoAnswer, 0)) && Mounted()) {
        // A 35-track disk has 683 sectors, and whatever is not free counts as used, track 18
        // included: 600 free gives 83 used.
        LONG used = 683 - disks_[drive_].freeSectors;
        if (info->id_NumBlocksUsed != used || info->id_DiskType != ID_DOS_DISK)
            ok = Fail("info reports " + std::to_string(info->id_NumBlocksUsed) + " blocks used, the model " +
                          std::to_string(used),
                      false);
    }
    HostFreeInfoData(info);
    return ok;
}

// This packet is expected to succeed in any state, with or without a disk and even while
// inhibited, so it shows whether the handler still answers.
bool Workload::Alive()
{
    if (!Ok())
        return false;
    last_ = "disk info";
    struct InfoData *info = HostAllocInfoData();
    Answer got = Send(ACTION_DISK_INFO, SIPTR(MKBADDR(info)));
    HostFreeInfoData(info);
    return Expect(got, DOSTRUE, kNoAnswer, 0);
}
