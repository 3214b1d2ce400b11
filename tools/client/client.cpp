/*
 * Runs one file system handler over a disk unit holding a .d64 image and turns method calls into
 * DOS packets. An image is put in the unit first, then Start launches the handler on it and keeps
 * its port; names are converted from UTF-8 on the way in and back on the way out. The packet
 * methods return 0 or an error code, and hold the drive's recursive lock so that they can call one
 * another. Written data may wait for the handler's timer, so WriteBack has to run before Image,
 * UseImage or Commit if they are to see the latest changes.
 */
#include "client.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include <devices/trackdisk.h>
#include <host/host.h>

#include "dos_errors.h"
#include "constants.h"
#include "extensions.h"
#include "handler.h"
#include "names.h"

namespace tarnex {

// Made by Open and released by Close. The handler's own mark for the open file is in fh_Arg1,
// which the later packets on the file pass back.
struct File {
    struct FileHandle *fh;
};

namespace {

constexpr const char *kDeviceName = "tarnex.device";

// Each drive is a unit of its own with a DOS device of its own.
std::atomic<ULONG> nextUnit{0};

// Guards the policy, which one thread may replace while another is answering a requester.
std::mutex policyLock;
RequesterPolicy policy;

// Answers a requester by asking the policy in force. With none set it gives the abort-all answer,
// so nothing waits for a user.
LONG AnswerRequester(const struct HostRequest *request, APTR)
{
    RequesterPolicy answer;
    {
        // The policy is copied under the lock and called after it is released, so a slow policy,
        // or one that sets a new policy itself, blocks nobody.
        std::lock_guard<std::mutex> guard(policyLock);
        answer = policy;
    }
    if (!answer)
        return kAnswerAbortAll;
    ReadErrorRequest r;
    r.title = Latin1ToUtf8(request->hr_Title);
    r.text = Latin1ToUtf8(request->hr_Text);
    for (ULONG i = 0; i < request->hr_NumGadgets; i++)
        r.gadgets.push_back(Latin1ToUtf8(request->hr_Gadgets[i]));
    return answer(r);
}

// The handler's form of a UTF-8 name. A name that no file can have finds
// none; one to be written (`creating`) is refused for it.
LONG HandlerFormOf(std::string_view utf8, bool creating, std::string *handlerName)
{
    std::string bytes;
    LONG code = ReadName(utf8, &bytes);
    if (code == CLIENT_NAME_NOT_STORABLE && !creating)
        return ERROR_OBJECT_NOT_FOUND;
    // Reached with an error only when creating or when the name could not be read; the first error
    // is kept. The output name is filled in either way, so callers must look at the code before
    // they use it.
    if (code == 0)
        code = CheckNameBytes(bytes);
    *handlerName = HandlerName(bytes);
    return code;
}

// A disk label as the handler takes it: possibly empty.
LONG LabelName(std::string_view utf8, std::string *handlerName)
{
    std::string bytes;
    LONG code = ReadName(utf8, &bytes);
    if (code == 0)
        code = CheckNameBytes(bytes, true);
    *handlerName = HandlerName(bytes);
    return code;
}

// The name held in a FileInfoBlock's BSTR: shown in the current form, and
// its bytes.
void FibName(const struct FileInfoBlock *fib, Entry *entry)
{
    // The first byte is the length and is read unsigned, so that values above 127 do not turn
    // negative. It is capped at what the array can hold behind it: in a 108-byte field a length of
    // 200 becomes 107.
    const auto *b = reinterpret_cast<const UBYTE *>(fib->fib_FileName);
    size_t length = b[0] < sizeof fib->fib_FileName ? b[0] : sizeof fib->fib_FileName - 1;
    entry->petscii = NameBytes(std::string_view(fib->fib_FileName + 1, length));
    entry->name = ShowName(entry->petscii);
}

// Owns a BSTR for as long as a packet needs it, so it must live until the packet is answered. It
// must not be copied, as each copy would free the same string.
struct Bstr {
    BSTR b;
    explicit Bstr(const std::string &s) : b(HostAllocBSTR(reinterpret_cast<CONST_STRPTR>(s.c_str()))) {}
    ~Bstr() { HostFreeBSTR(b); }
};

// The device's callbacks, carrying the client's functions.
struct FillCall {
    // The failed flag tells a fill that gave up from a drive that refused the image, since both
    // reach Insert as the same FALSE.
    ImageFill fill;
    bool failed = false;
};

BOOL FillFrom(UBYTE *buffer, ULONG offset, ULONG length, APTR user)
{
    FillCall *call = static_cast<FillCall *>(user);
    if (call->fill(buffer, offset, length))
        return TRUE;
    call->failed = true;
    return FALSE;
}

// The fill of each drive's lazily filled disk, kept while the disk is in
// the drive: a new disk replaces it only once the old one has left.
std::map<struct HostDiskUnit *, FillCall> &LazyFills()
{
    // A map keeps its elements in place when others are added, so the address given to the device
    // stays good for as long as the entry exists.
    static std::map<struct HostDiskUnit *, FillCall> fills;
    return fills;
}

// The user pointer is the function held by UseImage, which is alive for the length of that call
// only.
BOOL UseFrom(const UBYTE *blocks, ULONG size, const UBYTE *table, ULONG tableSize, APTR user)
{
    return (*static_cast<const std::function<bool(const ImageView &)> *>(user))({blocks, size, table, tableSize})
               ? TRUE
               : FALSE;
}

bool AcceptedSize(size_t size, std::string *error)
{
    if (ImageGeometry(size))
        return true;
    *error = ImageSizeError(size);
    return false;
}

} // namespace

// Counts from the next requester on; one being answered goes on with the copy it took.
void SetRequesterPolicy(RequesterPolicy p)
{
    std::lock_guard<std::mutex> guard(policyLock);
    policy = std::move(p);
}

void UseRealTimeClock(bool realTime)
{
    HostClockSetRealTime(realTime ? TRUE : FALSE);
}

void RunHandlerOnThisThread()
{
    HostUseOneThread();
}

// Puts a disk in an empty drive, filled at once or lazily. On failure the error text is set here,
// except when the fill itself failed: then it is left as the fill made it.
bool Drive::Insert(struct HostDiskUnit *unit, ULONG size, const ImageFill &fill, bool writeProtected, bool lazy,
                   std::string *error)
{
    if (!AcceptedSize(size, error))
        return false;
    // A lazily filled disk still in the drive still uses its fill.
    if (HostDiskPresent(unit)) {
        *error = "the drive holds a disk already";
        return false;
    }
    FillCall once{fill};
    // A lazy disk calls its fill after this method has returned, so its FillCall has to live in
    // the map. A disk filled at once needs it only during the insert, and the local one will do.
    FillCall &call = lazy ? (LazyFills()[unit] = once) : once;
    if (lazy ? HostDiskInsertLazy(unit, size, writeProtected, FillFrom, &call)
             : HostDiskInsertFilled(unit, size, writeProtected, FillFrom, &call))
        return true;
    if (!call.failed)
        *error = "the drive refused the image";
    return false;
}

std::unique_ptr<Drive> Drive::StartWithImage(const std::vector<UBYTE> &image, const Options &options,
                                             std::string *error)
{
    return StartWithImage(static_cast<ULONG>(image.size()), CopyOf(image), options, error);
}

std::unique_ptr<Drive> Drive::StartWithImage(ULONG size, const ImageFill &fill, const Options &options,
                                             std::string *error)
{
    // Checked before a unit is added, so that a wrong size uses up no unit number; Insert checks
    // again for its other callers.
    if (!AcceptedSize(size, error))
        return nullptr;
    struct HostDiskUnit *unit = HostDiskAddUnit(reinterpret_cast<CONST_STRPTR>(kDeviceName), nextUnit++);
    if (!Insert(unit, size, fill, options.writeProtected, options.lazy, error))
        return nullptr;
    return Start(unit, error);
}

bool Drive::InsertImage(const std::vector<UBYTE> &image, bool writeProtected, std::string *error)
{
    return InsertImage(static_cast<ULONG>(image.size()), CopyOf(image), writeProtected, error);
}

bool Drive::InsertImage(ULONG size, const ImageFill &fill, bool writeProtected, std::string *error, bool lazy)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!Insert(unit_, size, fill, writeProtected, lazy, error))
        return false;
    // Lets the handler take notice of the new disk and finish any write that is due before the
    // caller goes on.
    WriteBack();
    return true;
}

std::unique_ptr<Drive> Drive::StartWithFile(const std::string &path, const Options &options, std::string *error)
{
    struct HostDiskUnit *unit = HostDiskAddUnit(reinterpret_cast<CONST_STRPTR>(kDeviceName), nextUnit++);
    // The device works on the file itself here, so no fill is needed and the size is judged by the
    // device, not by AcceptedSize.
    if (!HostDiskInsertFile(unit, reinterpret_cast<CONST_STRPTR>(path.c_str()), options.writeProtected)) {
        *error = "the drive refused the image file " + path;
        return nullptr;
    }
    return Start(unit, error);
}

// Starts the handler on a unit that already holds its disk. From here on the unit is taken care of
// on failure too: it is removed directly, or by the destructor of the half-built drive.
std::unique_ptr<Drive> Drive::Start(struct HostDiskUnit *unit, std::string *error)
{
    static std::once_flag hook;
    // The hook is installed once for the program and looks up the policy at each call, so the
    // policy can still change later.
    std::call_once(hook, [] { HostSetRequesterHook(AnswerRequester, nullptr); });
    // The handler keeps its state once per program: a second one would take
    // it over from the first, whose packets would then go unanswered.
    static std::atomic<bool> started{false};
    // Testing and claiming are one step, so two threads cannot both go on. The flag is never
    // cleared: after a failed start or a destroyed drive, another start in this program is
    // refused.
    if (started.exchange(true)) {
        HostDiskRemove(unit);
        *error = "a program can run one drive only";
        return nullptr;
    }
    // The device's log would grow with every command for as long as the
    // drive runs; what the client needs of it is in the write tally.
    HostDiskSetLogging(unit, FALSE);
    // The junk fill serves tests; here it would only touch every page of
    // the handler's disk cache as it starts.
    HostMemFillJunk(FALSE);

    std::unique_ptr<Drive> drive(new Drive);
    // Set before anything can fail, so that the destructor takes the disk out on an early return.
    drive->unit_ = unit;
    ULONG number = 0;
    // The handler wants a unit number, not a pointer, so numbers are tried until the device gives
    // back this very unit. The loop ends only because the unit was added under the same device
    // name.
    while (HostDiskFindUnit(reinterpret_cast<CONST_STRPTR>(kDeviceName), number) != unit)
        number++;
    // The read-ahead is off: blocks are read only when a command needs them,
    // so a failing block that no command touches costs nothing and is not
    // counted among the soft errors. The drive takes disks of up to 40
    // tracks; the handler learns each disk's own from the device.
    std::string startup =
        "DEVICE=" + std::string(kDeviceName) + " UNIT=" + std::to_string(number) + " NOAUTOSCAN TRACKS=40";
    // Unit 0 gives the DOS device TX0 and a startup string with UNIT=0.
    std::string dosName = "TX" + std::to_string(number);
    drive->handler_ = HostStartHandler(HandlerMain, reinterpret_cast<CONST_STRPTR>(dosName.c_str()),
                                       reinterpret_cast<CONST_STRPTR>(startup.c_str()));
    if (drive->handler_->hh_Res1 != DOSTRUE) {
        *error = std::string("the handler did not start: ") + ErrorMessage(static_cast<LONG>(drive->handler_->hh_Res2));
        return nullptr;
    }
    // The port is taken only after a successful start, and the packets below all go to it.
    drive->port_ = drive->handler_->hh_Node->dn_Task;
    // Waits until the handler is idle, so that the first command does not meet it still busy with
    // its start.
    drive->Quiesce();
    return drive;
}

Drive::~Drive()
{
    // The handler runs on (it has no end); taking the disk out lets it
    // dismount and closes a backing file.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (unit_ != nullptr)
        HostDiskRemove(unit_);
    // Waits for the handler to deal with the removed disk; without a handler that started there is
    // nothing to wait for.
    if (handler_ != nullptr && handler_->hh_Res1 == DOSTRUE)
        Quiesce();
}

void Drive::Quiesce()
{
    HostWaitQuiescent(&handler_->hh_Process->pr_Task);
}

// Sends one packet and waits for its answer. The return value is res2, which is a reason only if
// res1 reports failure, and how it does so depends on the packet: zero for a lock, negative for
// read, write and seek, anything but DOSTRUE for most others.
LONG Drive::Packet(LONG type, SIPTR arg1, SIPTR arg2, SIPTR arg3, SIPTR arg4, SIPTR *res1)
{
    SIPTR res2 = 0;
    *res1 = HostDoPacket(port_, type, arg1, arg2, arg3, arg4, &res2);
    return static_cast<LONG>(res2);
}

LONG Drive::NamedPacket(LONG type, SIPTR arg1, const std::string &latin1, SIPTR arg3, SIPTR arg4, SIPTR *res1)
{
    Bstr name(latin1);
    return Packet(type, arg1, static_cast<SIPTR>(name.b), arg3, arg4, res1);
}

// On success the caller owns the lock and must give it to FreeLock; on failure it is set to 0.
LONG Drive::Locate(std::string_view name, LONG access, BPTR *lock)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    *lock = 0;
    std::string latin1;
    // An empty name is sent on as it is and finds the root, so it skips the checks for file names.
    if (!name.empty())
        if (LONG code = HandlerFormOf(name, false, &latin1))
            return code;
    SIPTR res1;
    LONG res2 = NamedPacket(ACTION_LOCATE_OBJECT, 0, latin1, access, 0, &res1);
    if (res1 == 0)
        return res2;
    *lock = static_cast<BPTR>(res1);
    return 0;
}

// Tells whether a real file called "$" stands in the way of the directory listing that the handler
// offers under that name.
LONG Drive::ListingHidden(bool *hidden)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    BPTR lock;
    LONG code = Locate("$", SHARED_LOCK, &lock);
    // Only a file open for writing refuses a shared lock.
    *hidden = code == ERROR_OBJECT_IN_USE;
    // A lock refused as in use is already the answer and no error; any other failure is passed on,
    // with hidden false.
    if (code != 0)
        return *hidden ? 0 : code;
    // A file's lock has its first sector as key, the listing's a key of its own.
    *hidden = reinterpret_cast<const struct FileLock *>(BADDR(lock))->fl_Key != KEY_LISTING;
    return FreeLock(lock);
}

LONG Drive::FreeLock(BPTR lock)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    SIPTR res1;
    LONG res2 = Packet(ACTION_FREE_LOCK, static_cast<SIPTR>(lock), 0, 0, 0, &res1);
    return res1 == DOSTRUE ? 0 : res2;
}

LONG Drive::SameLock(BPTR a, BPTR b, bool *same)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    SIPTR res1;
    Packet(ACTION_SAME_LOCK, static_cast<SIPTR>(a), static_cast<SIPTR>(b), 0, 0, &res1);
    *same = res1 == DOSTRUE;
    // A failed comparison counts as "not the same", so callers need not tell the two apart.
    return 0;
}

// Fills in what the lock alone can tell; type, slot and closed state come only from List. A lock
// of 0 means the root, which gets size 0 and is never locked.
LONG Drive::ExamineObject(BPTR lock, Entry *entry, bool *isRoot)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    struct FileInfoBlock *fib = HostAllocFIB();
    SIPTR res1;
    LONG res2 = Packet(ACTION_EXAMINE_OBJECT, static_cast<SIPTR>(lock), static_cast<SIPTR>(MKBADDR(fib)), 0, 0, &res1);
    LONG code = res1 == DOSTRUE ? 0 : res2;
    if (code == 0) {
        FibName(fib, entry);
        bool root = fib->fib_DirEntryType == ST_ROOT;
        entry->size = root ? 0 : static_cast<ULONG>(fib->fib_Size);
        entry->blocks = 0;
        // A set protection bit forbids the action, so FIBF_WRITE being set means that the file is
        // locked.
        entry->locked = !root && (fib->fib_Protection & FIBF_WRITE) != 0;
        if (isRoot != nullptr)
            *isRoot = root;
    }
    HostFreeFIB(fib);
    return code;
}

// Gives the upper-case form of a type that can be set, or an empty string: "seq" becomes "SEQ",
// while "rel" and "exe" give "".
std::string TypeToSet(std::string_view name)
{
    std::string upper;
    for (char c : name)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char *type : {"PRG", "SEQ", "USR", "DEL"})
        if (upper == type)
            return upper;
    return "";
}

// Reads the directory in order, one packet an entry. If the scan fails part way, the entries read
// so far stay in the vector beside the error code.
LONG Drive::List(std::vector<Entry> *entries, bool delEntries)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    entries->clear();
    struct FileInfoBlock *fib = HostAllocFIB();
    SIPTR res1;
    LONG res2 = Packet(ACTION_EXAMINE_OBJECT, 0, static_cast<SIPTR>(MKBADDR(fib)), 0, 0, &res1);
    LONG code = res1 == DOSTRUE ? 0 : res2;
    // Asks the handler for DEL entries too. It has to be set after the first examine, which fills
    // in the key, and before the first step of the scan.
    fib->fib_DiskKey |= EXAMINE_EVERY_ENTRY;
    while (code == 0) {
        // Emptied before each step, so that an entry without a comment does not show the type of
        // the one before it.
        fib->fib_Comment[0] = 0;
        res2 = Packet(ACTION_EXAMINE_NEXT, 0, static_cast<SIPTR>(MKBADDR(fib)), 0, 0, &res1);
        if (res1 != DOSTRUE) {
            // Running out of entries is the normal end of the scan and leaves the code at 0.
            if (res2 != ERROR_NO_MORE_ENTRIES)
                code = res2;
            break;
        }
        Entry e;
        FibName(fib, &e);
        e.size = static_cast<ULONG>(fib->fib_Size);
        e.blocks = static_cast<ULONG>(fib->fib_NumBlocks);
        // The scan goes on from the slot after the one it returned.
        e.slot = static_cast<LONG>(fib->fib_DiskKey & ~EXAMINE_EVERY_ENTRY) - 1;
        e.locked = (fib->fib_Protection & FIBF_WRITE) != 0;
        // The handler passes the type as the comment, a length byte and then the text. A leading
        // star marks a file that was not closed: "*SEQ" gives the type SEQ with closed false.
        e.type.assign(&fib->fib_Comment[1], static_cast<UBYTE>(fib->fib_Comment[0]));
        e.closed = e.type.empty() || e.type[0] != '*';
        if (!e.closed)
            e.type.erase(0, 1);
        if (delEntries || !e.IsDelEntry())
            entries->push_back(std::move(e));
    }
    HostFreeFIB(fib);
    return code;
}

// Finds the full directory entry behind a name. The handler's lookup decides which name is meant,
// and the listing supplies the slot, type and blocks that a lock does not give. A listing passed
// in must be up to date, and must include DEL entries if those are to be found.
LONG Drive::Find(std::string_view name, Entry *entry, const std::vector<Entry> *listing)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    BPTR lock;
    LONG code = Locate(name, SHARED_LOCK, &lock);
    // A file open for writing refuses the lock, but it is a file: the first
    // one of exactly the name, else alike, as the lookup takes it.
    bool inUse = code == ERROR_OBJECT_IN_USE;
    if (code != 0 && !inUse)
        return code;
    Entry found;
    if (!inUse) {
        code = ExamineObject(lock, &found, nullptr);
        // Released before the scan; all that is needed from the lock is the name as it stands on
        // the disk.
        FreeLock(lock);
    }
    std::vector<Entry> scanned;
    if (listing == nullptr && (code == 0 || inUse)) {
        code = List(&scanned, true);
        listing = &scanned;
    }
    if (code != 0)
        return code;
    const std::vector<Entry> &entries = *listing;
    if (inUse) {
        // The whole directory is searched for the exact name first, so that a file alike but for
        // case does not win just by standing earlier.
        for (bool exact : {true, false})
            for (const Entry &e : entries)
                if (!e.IsDelEntry() && (exact ? e.name == name : SameDiskName(e.name, name))) {
                    *entry = e;
                    return 0;
                }
        return ERROR_OBJECT_IN_USE;
    }
    // The entry of exactly that name that the lookup takes: files before
    // DEL entries, each in the directory's order.
    const Entry *del = nullptr;
    // The first file of the name ends the search at once. A DEL entry is only remembered, since a
    // file may still follow it, and it is used if none does.
    for (const Entry &e : entries)
        if (e.name == found.name) {
            if (!e.IsDelEntry()) {
                *entry = e;
                return 0;
            }
            if (del == nullptr)
                del = &e;
        }
    if (del == nullptr)
        return ERROR_OBJECT_NOT_FOUND; // a virtual file
    *entry = *del;
    return 0;
}

LONG Drive::Open(std::string_view name, LONG mode, File **file)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    *file = nullptr;
    std::string latin1;
    // Only a plain open for reading treats an impossible name as a missing file; the other modes
    // may create the file and so report what is wrong with the name.
    if (LONG code = HandlerFormOf(name, mode != ACTION_FINDINPUT, &latin1))
        return code;
    struct FileHandle *fh = HostAllocFileHandle();
    SIPTR res1;
    Bstr b(latin1);
    LONG res2 = Packet(mode, static_cast<SIPTR>(MKBADDR(fh)), 0, static_cast<SIPTR>(b.b), 0, &res1);
    if (res1 != DOSTRUE) {
        HostFreeFileHandle(fh);
        return res2;
    }
    // ACTION_FINDOUTPUT of an existing file on a read-only volume opens it
    // unchanged and says so in res2.
    if (mode == ACTION_FINDOUTPUT && res2 == ERROR_DISK_WRITE_PROTECTED) {
        // The handler did open the file, so it has to be closed again before the handle is freed.
        Packet(ACTION_END, fh->fh_Arg1, 0, 0, 0, &res1);
        HostFreeFileHandle(fh);
        return ERROR_DISK_WRITE_PROTECTED;
    }
    *file = new File{fh};
    return 0;
}

// Reading less than was asked is no error, and 0 bytes mean the end of the file; ReadFile decides
// whether that came too early.
LONG Drive::Read(File *file, void *buffer, ULONG length, ULONG *got)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    *got = 0;
    SIPTR res1;
    LONG res2 = Packet(ACTION_READ, file->fh->fh_Arg1, reinterpret_cast<SIPTR>(buffer), static_cast<SIPTR>(length), 0,
                       &res1);
    if (res1 < 0)
        return res2;
    *got = static_cast<ULONG>(res1);
    return 0;
}

LONG Drive::Write(File *file, const void *data, ULONG length, ULONG *written)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    *written = 0;
    SIPTR res1;
    LONG res2 = Packet(ACTION_WRITE, file->fh->fh_Arg1, reinterpret_cast<SIPTR>(data), static_cast<SIPTR>(length), 0,
                       &res1);
    if (res1 < 0)
        return res2;
    *written = static_cast<ULONG>(res1);
    // A partly written block of data counts as a failure even when the handler gives no reason,
    // while the count still tells how much was taken.
    if (*written < length)
        return res2 != 0 ? res2 : CLIENT_SHORT_TRANSFER;
    return 0;
}

// The packet answers with the position before the move, not the new one; ReadFile makes use of
// this to learn the size.
LONG Drive::Seek(File *file, LONG offset, LONG mode, LONG *oldPosition)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    SIPTR res1;
    LONG res2 = Packet(ACTION_SEEK, file->fh->fh_Arg1, offset, mode, 0, &res1);
    if (res1 < 0)
        return res2;
    *oldPosition = static_cast<LONG>(res1);
    return 0;
}

LONG Drive::Close(File *file)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    SIPTR res1;
    LONG res2 = Packet(ACTION_END, file->fh->fh_Arg1, 0, 0, 0, &res1);
    // After this one failure the File still belongs to the caller, who may pass it to Close again.
    // In all other cases it is gone, even when an error is returned.
    if (res1 != DOSTRUE && res2 == ERROR_DEVICE_NOT_MOUNTED)
        return res2;
    HostFreeFileHandle(file->fh);
    delete file;
    return res1 == DOSTRUE ? 0 : res2;
}

// Shared by the packets that take the name as their third argument and the new value as their
// fourth.
LONG Drive::EntryPacket(LONG type, std::string_view name, SIPTR arg4)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string latin1;
    if (LONG code = HandlerFormOf(name, false, &latin1))
        return code;
    Bstr b(latin1);
    SIPTR res1;
    LONG res2 = Packet(type, 0, 0, static_cast<SIPTR>(b.b), arg4, &res1);
    return res1 == DOSTRUE ? 0 : res2;
}

LONG Drive::SetLocked(std::string_view name, bool locked)
{
    // Set bits forbid, so locking sets both write and delete, and unlocking clears the whole mask.
    return EntryPacket(ACTION_SET_PROTECT, name, locked ? FIBF_WRITE | FIBF_DELETE : 0);
}

// The type travels as a file comment, the same way that List gets it back.
LONG Drive::SetType(std::string_view name, std::string_view type)
{
    Bstr t{std::string(type)};
    return EntryPacket(ACTION_SET_COMMENT, name, static_cast<SIPTR>(t.b));
}

// Applies to an open file. WriteFile sends it before the first data, because the interleave bears
// on where the next sectors are placed.
LONG Drive::SetInterleave(File *file, int interleave)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    SIPTR res1;
    LONG res2 = Packet(ACTION_TARNEX_INTERLEAVE, file->fh->fh_Arg1, interleave, 0, 0, &res1);
    return res1 == DOSTRUE ? 0 : res2;
}

LONG Drive::Delete(std::string_view name)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string latin1;
    if (LONG code = HandlerFormOf(name, false, &latin1))
        return code;
    SIPTR res1;
    LONG res2 = NamedPacket(ACTION_DELETE_OBJECT, 0, latin1, 0, 0, &res1);
    return res1 == DOSTRUE ? 0 : res2;
}

LONG Drive::Rename(std::string_view from, std::string_view to)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string oldName, newName;
    if (LONG code = HandlerFormOf(from, false, &oldName))
        return code;
    // The new name is checked as one to be created, so a name that cannot be stored is reported as
    // such and not as a missing file.
    if (LONG code = HandlerFormOf(to, true, &newName))
        return code;
    Bstr oldB(oldName), newB(newName);
    SIPTR res1;
    LONG res2 = Packet(ACTION_RENAME_OBJECT, 0, static_cast<SIPTR>(oldB.b), 0, static_cast<SIPTR>(newB.b), &res1);
    return res1 == DOSTRUE ? 0 : res2;
}

LONG Drive::Relabel(std::string_view name)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string latin1;
    if (LONG code = LabelName(name, &latin1))
        return code;
    Bstr b(latin1);
    SIPTR res1;
    LONG res2 = Packet(ACTION_RENAME_DISK, static_cast<SIPTR>(b.b), 0, 0, 0, &res1);
    return res1 == DOSTRUE ? 0 : res2;
}

LONG Drive::Inhibit(bool inhibit)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    SIPTR res1;
    LONG res2 = Packet(ACTION_INHIBIT, inhibit ? DOSTRUE : DOSFALSE, 0, 0, 0, &res1);
    return res1 == DOSTRUE ? 0 : res2;
}

LONG Drive::Format(std::string_view name)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string latin1;
    if (LONG code = LabelName(name, &latin1))
        return code;
    Bstr b(latin1);
    SIPTR res1;
    LONG res2 = Packet(ACTION_FORMAT, static_cast<SIPTR>(b.b), static_cast<SIPTR>(ID_DOS_DISK), 0, 0, &res1);
    return res1 == DOSTRUE ? 0 : res2;
}

// Succeeds for a disk without a 1541 file system too: the disk type then says so, and the name
// stays empty.
LONG Drive::Info(VolumeInfo *info)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    struct InfoData *id = HostAllocInfoData();
    SIPTR res1;
    LONG res2 = Packet(ACTION_DISK_INFO, static_cast<SIPTR>(MKBADDR(id)), 0, 0, 0, &res1);
    LONG code = res1 == DOSTRUE ? 0 : res2;
    if (code == 0) {
        info->diskState = id->id_DiskState;
        info->diskType = id->id_DiskType;
        info->blocks = static_cast<ULONG>(id->id_NumBlocks);
        info->used = static_cast<ULONG>(id->id_NumBlocksUsed);
        info->bytesPerBlock = static_cast<ULONG>(id->id_BytesPerBlock);
        info->softErrors = static_cast<ULONG>(id->id_NumSoftErrors);
        // The field is only trusted to mean something when a file system is mounted; otherwise the
        // volume counts as not in use.
        info->inUse = info->diskType == ID_DOS_DISK && id->id_InUse != 0;
        Entry root;
        // A root that cannot be examined costs the name only, not the figures already gathered.
        if (info->diskType != ID_DOS_DISK || ExamineObject(0, &root, nullptr) != 0)
            root = Entry();
        info->name = root.name;
        info->petscii = root.petscii;
    }
    HostFreeInfoData(id);
    return code;
}

// Reads a whole file or nothing: on any error the data is emptied. A negative known size means
// that it is not known.
LONG Drive::ReadFile(std::string_view name, std::vector<UBYTE> *data, LONG knownSize)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    data->clear();
    File *file;
    if (LONG code = Open(name, ACTION_FINDINPUT, &file))
        return code;
    LONG code = 0;
    size_t done = 0;
    bool whole = false;
    // A read of a byte more than the size the handler reported that ends
    // at that size has reached the file's end.
    if (knownSize >= 0) {
        // With a known size of 600, 601 bytes are asked for. Getting 600 proves the end in one
        // packet; getting 601 or fewer than 600 leads on to the seeks.
        data->resize(static_cast<size_t>(knownSize) + 1);
        ULONG got;
        code = Read(file, data->data(), static_cast<ULONG>(data->size()), &got);
        done = got;
        whole = code == 0 && got == static_cast<ULONG>(knownSize);
        data->resize(done);
    }
    // The size as the handler walked it: a read that ends before it has
    // met a sector it could not have. The seek to the end returns where
    // the reading stands, which the second seek keeps.
    LONG size = 0, at = 0;
    // If 601 bytes were read of a file that has 900, the first seek returns 601, the second goes
    // back there and returns 900, and the loop fetches the other 299.
    if (code == 0 && !whole)
        code = Seek(file, 0, OFFSET_END, &at);
    if (code == 0 && !whole)
        code = Seek(file, at, OFFSET_BEGINNING, &size);
    if (code == 0 && !whole) {
        data->resize(static_cast<size_t>(size));
        while (done < data->size()) {
            ULONG got;
            code = Read(file, data->data() + done, static_cast<ULONG>(data->size() - done), &got);
            if (code != 0)
                break;
            // No progress before the walked size is reached means that data is missing, and
            // without this test the loop would not end.
            if (got == 0) {
                code = CLIENT_SHORT_TRANSFER;
                break;
            }
            done += got;
        }
    }
    // Closed on the error paths too; an error from reading takes precedence over one from closing.
    LONG closed = Close(file);
    if (code == 0)
        code = closed;
    if (code != 0)
        data->clear();
    return code;
}

LONG Drive::WriteFile(std::string_view name, const UBYTE *data, size_t size, int interleave)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Refused before the open, because opening for output would already have emptied an existing
    // file. The limit also keeps the size within a ULONG.
    if (size > LargestDiskSize())
        return ERROR_DISK_FULL;
    File *file;
    if (LONG code = Open(name, ACTION_FINDOUTPUT, &file))
        return code;
    ULONG written = 0;
    // Zero leaves the interleave to the handler. With a size of 0 no write is sent, and open and
    // close alone make the file.
    LONG code = interleave != 0 ? SetInterleave(file, interleave) : 0;
    if (code == 0 && size > 0)
        code = Write(file, data, static_cast<ULONG>(size), &written);
    LONG closed = Close(file);
    return code != 0 ? code : closed;
}

bool Drive::WriteBackPending() const
{
    return HostTimerPending() != 0;
}

void Drive::WriteBack()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The handler may still be working on the last command, so it has to be idle before the timer
    // is looked at, or a write-back not yet scheduled would be missed.
    Quiesce();
    // Moving the clock a second on makes the write-back due at once, in
    // either clock mode; the handler has written when it is idle again.
    while (WriteBackPending()) {
        // Done in a loop, as the handler may set its timer again while it deals with the one that
        // ran out.
        HostClockAdvance(1, 0);
        Quiesce();
    }
}

bool Drive::Commit()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return HostDiskCommit(unit_) != FALSE;
}

DeviceTransfers Drive::Transfers()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    struct HostDiskWriteTally tally;
    HostDiskGetWriteTally(unit_, &tally);
    DeviceTransfers t;
    t.failedWrites = tally.hdw_Failed;
    // Copied for the largest disk the device knows, whatever the size of the present one, so
    // entries past its end belong to no block of it.
    t.written.assign(tally.hdw_Written, tally.hdw_Written + HOST_DISK_MAX_BLOCKS);
    return t;
}

const DiskGeometry *Drive::Geometry()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return ImageGeometry(HostDiskSize(unit_));
}

// Gives the blocks followed by the error table, if there is one, in the order of a .d64 file. The
// result is empty when the drive has no image to show.
std::vector<UBYTE> Drive::Image()
{
    std::vector<UBYTE> image;
    UseImage([&image](const ImageView &view) {
        image.reserve(view.size + view.tableSize);
        image.assign(view.blocks, view.blocks + view.size);
        image.insert(image.end(), view.table, view.table + view.tableSize);
        return true;
    });
    return image;
}

// The function gets pointers for the length of the call and has to copy what it wants to keep, as
// Image does. The drive stays locked meanwhile, so other threads wait.
bool Drive::UseImage(std::function<bool(const ImageView &)> use)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return HostDiskUseImage(unit_, UseFrom, &use) != FALSE;
}

bool Drive::Changed()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return HostDiskChanged(unit_) != FALSE;
}

// The fill refers to the vector and holds no copy, so the vector must stay alive and unchanged
// while the fill is in use; for a lazy disk that lasts beyond the insert. Offset and length must
// lie within the image.
ImageFill CopyOf(const std::vector<UBYTE> &image)
{
    return [&image](UBYTE *buffer, ULONG offset, ULONG length) {
        std::memcpy(buffer, image.data() + offset, length);
        return true;
    };
}

// Splits an image into blocks and error table without copying, so the view is good only as long as
// the vector. An image of 175531 bytes gives 174848 of blocks and 683 of table; one of unknown
// size is all blocks.
ImageView ViewOf(const std::vector<UBYTE> &image)
{
    const DiskGeometry *geometry = ImageGeometry(image.size());
    size_t size = geometry ? GeometryImageSize(geometry, 0) : image.size();
    return {image.data(), size, image.size() > size ? image.data() + size : nullptr, image.size() - size};
}

const DiskGeometry *ImageGeometry(uint64_t size, bool *withErrors)
{
    LONG errors = 0;
    // Larger sizes are turned away before the cast, which would cut 4294967296 + 174848 down to
    // the size of a good image.
    const DiskGeometry *geometry = size <= UINT32_MAX ? GeometryOfImageSize(static_cast<ULONG>(size), &errors) : nullptr;
    if (withErrors)
        *withErrors = errors != 0;
    return geometry;
}

std::string ImageSizeError(uint64_t size)
{
    // "(174848 or 196608 for 35 or 40 tracks, 175531 or 197376 with an error table)"
    std::string plain, tracks, tables;
    for (ULONG i = 0; const DiskGeometry *g = GeometryAt(i); i++) {
        const char *or_ = i ? " or " : "";
        plain += or_ + std::to_string(GeometryImageSize(g, 0));
        tracks += or_ + std::to_string(g->geo_Tracks);
        tables += or_ + std::to_string(GeometryImageSize(g, 1));
    }
    return std::to_string(size) + " bytes is not the size of a .d64 image (" + plain + " for " + tracks +
           " tracks, " + tables + " with an error table)";
}

// Counts the blocks alone, without an error table, and so is an upper bound for what any one file
// can hold.
ULONG LargestDiskSize()
{
    ULONG largest = 0;
    for (ULONG i = 0; const DiskGeometry *g = GeometryAt(i); i++)
        largest = std::max(largest, GeometryImageSize(g, 0));
    return largest;
}

std::string UnmountableDisk(const VolumeInfo &info)
{
    // Failed reads are reported first, because a disk that could not be read says nothing about
    // whether it holds a 1541 file system.
    if (info.softErrors != 0)
        return "the disk cannot be used: its BAM and directory on track 18 could not be read (" +
               std::to_string(info.softErrors) + " failed reads)";
    return "not a 1541 disk: its BAM and directory on track 18 do not hold a 1541 file system";
}

} // namespace tarnex
