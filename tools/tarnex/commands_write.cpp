// The commands that change the disk: put, rm, mv, relabel, format. Each
// works on the copy in memory and writes the image back only when all of
// its work has succeeded.
#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "constants.h"
#include "disk_check.h"
#include "dos_errors.h"
#include "host_files.h"
#include "names.h"
#include "session.h"

namespace tarnex {

namespace {

// Names the volume keeps for itself: a file of such a name would hide it.
bool Reserved(const std::string &name)
{
    const std::string key = DiskNameKey(name);
    for (const char *virtualName : {"$", "$d64", "$opt", "Disk.info"})
        if (key == DiskNameKey(virtualName))
            return true;
    return false;
}

int FailReserved(const Invocation &in, const std::string &name)
{
    return FailAs(in, CLIENT_NAME_INVALID, Quoted(name) + ": the volume uses this name for a file of its own");
}

// The BAM sector (track 18 sector 0) in the raw image "$d64", and the
// places of the disk name and the disk ID in it.
constexpr LONG kBamOffset = 357 * 256;
constexpr LONG kDiskNameAt = kBamOffset + 0x90;
constexpr LONG kDiskIdAt = kBamOffset + 0xA2;

// Reads or writes `length` bytes of the raw image at `offset`, through
// "$d64", whose writes reach the handler's own copy of the sector.
LONG ImageBytes(Drive &drive, LONG offset, UBYTE *bytes, ULONG length, bool write)
{
    File *file;
    if (LONG code = drive.Open("$d64", ACTION_FINDUPDATE, &file))
        return code;
    LONG old;
    ULONG done = 0;
    LONG code = drive.Seek(file, offset, OFFSET_BEGINNING, &old);
    if (code == 0)
        code = write ? drive.Write(file, bytes, length, &done) : drive.Read(file, bytes, length, &done);
    if (code == 0 && done != length)
        code = CLIENT_SHORT_TRANSFER;
    LONG closed = drive.Close(file);
    return code ? code : closed;
}

// Gives the freshly formatted disk the two-character ID `id`. The handler
// converts names into the disk's character set, and nothing converts an
// ID: the ID is given to the disk as its name first, and the two bytes the
// handler stored for it are copied into the ID field.
LONG SetDiskId(Drive &drive, const std::string &id, const std::string &label)
{
    UBYTE bytes[2];
    if (LONG code = drive.Relabel(id))
        return code;
    if (LONG code = ImageBytes(drive, kDiskNameAt, bytes, 2, false))
        return code;
    if (LONG code = drive.Relabel(label))
        return code;
    return ImageBytes(drive, kDiskIdAt, bytes, 2, true);
}

// "NAME,ID" as c1541 takes it: the ID follows the last comma; without one
// (or with nothing after it) the disk's ID stays. 0, or the exit status of
// a refused ID.
int SplitNameAndId(const Invocation &in, const std::string &text, std::string *name, std::string *id)
{
    *name = text;
    id->clear();
    if (size_t comma = name->rfind(','); comma != std::string::npos) {
        *id = name->substr(comma + 1);
        name->erase(comma);
        std::string bytes;
        if (!id->empty() && (ReadName(*id, &bytes) != 0 || bytes.size() != 2))
            return FailAs(in, CLIENT_NAME_NOT_STORABLE,
                          Quoted(*id) + ": a disk ID is two characters that a disk name may hold");
    }
    return 0;
}

} // namespace

int CommandPut(const Invocation &in)
{
    for (const auto &[source, name] : in.puts)
        if (Reserved(name))
            return FailReserved(in, name);

    int status;
    auto s = Session::Open(in, Session::Changes, &status);
    if (!s)
        return status;
    // Every file is written before the first is checked: a later one must
    // not have disturbed an earlier one either.
    std::vector<std::vector<UBYTE>> contents;
    for (const auto &[source, name] : in.puts) {
        std::vector<UBYTE> &data = contents.emplace_back();
        bool tooLarge;
        std::string error;
        // Nothing larger than the whole disk can fit.
        if (!ReadHostFile(source, LargestDiskSize(), &data, &tooLarge, &error))
            return tooLarge ? FailCode(in, source, ERROR_DISK_FULL) : Fail(in, Quoted(source) + ": " + error);
        if (LONG code = s->drive().WriteFile(name, data.data(), data.size(), in.interleave))
            return FailCode(in, name, code);
        if (in.type != "PRG")
            if (LONG code = s->drive().SetType(name, in.type))
                return FailCode(in, name, code);
    }
    // Each file must be found again by its name: an earlier entry of the
    // same name whose chain is broken would hide it for good. So must each
    // DEL entry, with its data. The files are written: one scan of the
    // directory serves every name.
    std::vector<Entry> listing;
    LONG listed = s->drive().List(&listing, true);
    for (size_t i = 0; i < in.puts.size(); i++) {
        const std::string &name = in.puts[i].second;
        std::vector<UBYTE> back;
        Entry found;
        LONG code = listed ? listed : s->drive().Find(name, &found, &listing);
        if (code == 0 && found.type != in.type)
            code = ERROR_OBJECT_WRONG_TYPE;
        if (code == 0 && (!found.IsDelEntry() || !contents[i].empty()))
            code = s->drive().ReadFile(name, &back, static_cast<LONG>(found.size));
        if (code != 0 || back != contents[i])
            return Fail(in, Quoted(name) + ": the file is not found again by its name (" +
                                (code ? ErrorMessage(code) : "other contents") + "); " + s->path() +
                                " is left unchanged");
    }
    return s->Commit();
}

namespace {

// lock and unlock: every name, or (one finding no file) none.
int SetLocks(const Invocation &in, bool locked)
{
    int status;
    auto s = Session::Open(in, Session::Changes, &status);
    if (!s)
        return status;
    for (size_t i = 1; i < in.operands.size(); i++)
        if (LONG code = s->drive().SetLocked(in.operands[i], locked))
            return FailCode(in, in.operands[i], code);
    return s->Commit();
}

} // namespace

int CommandLock(const Invocation &in)
{
    return SetLocks(in, true);
}

int CommandUnlock(const Invocation &in)
{
    return SetLocks(in, false);
}

int CommandRetype(const Invocation &in)
{
    int status;
    auto s = Session::Open(in, Session::Changes, &status);
    if (!s)
        return status;
    const std::string &name = in.operands[1];
    Entry entry;
    if (LONG code = s->drive().Find(name, &entry))
        return FailCode(in, name, code);
    // The handler refuses these with one code; the user is told which.
    if (entry.type == "REL")
        return FailAs(in, ERROR_OBJECT_WRONG_TYPE,
                      Quoted(name) + ": a REL file keeps its type (its side sectors belong to it)");
    if (LONG code = s->drive().SetType(name, in.type))
        return FailCode(in, name, code);
    return s->Commit();
}

int CommandRm(const Invocation &in)
{
    int status;
    auto s = Session::Open(in, Session::Changes, &status);
    if (!s)
        return status;
    // A file named twice is deleted once. Names alike but for case may be
    // two files (ab and AB), each found by its own name; one that is no
    // longer found after a name alike to it was deleted was that file.
    std::vector<std::string> deleted;
    for (size_t i = 1; i < in.operands.size(); i++) {
        const std::string &name = in.operands[i];
        if (std::find(deleted.begin(), deleted.end(), name) != deleted.end())
            continue;
        LONG code = s->drive().Delete(name);
        bool alikeGone = code == ERROR_OBJECT_NOT_FOUND &&
                         std::any_of(deleted.begin(), deleted.end(),
                                     [&](const std::string &d) { return SameDiskName(d, name); });
        if (code != 0 && !alikeGone)
            return FailCode(in, name, code);
        deleted.push_back(name);
    }
    return s->Commit();
}

int CommandMv(const Invocation &in)
{
    const std::string &from = in.operands[1];
    const std::string &to = in.operands[2];
    if (Reserved(to))
        return FailReserved(in, to);
    int status;
    auto s = Session::Open(in, Session::Changes, &status);
    if (!s)
        return status;
    // The handler refuses a name another file has (a change of case alone
    // is no clash); that answer is about the new name.
    if (LONG code = s->drive().Rename(from, to))
        return FailCode(in, code >= CLIENT_NAME_NOT_UTF8 || code == ERROR_OBJECT_EXISTS ? to : from, code);
    return s->Commit();
}

int CommandRelabel(const Invocation &in)
{
    std::string name, id;
    if (int status = SplitNameAndId(in, in.operands[1], &name, &id))
        return status;
    int status;
    auto s = Session::Open(in, Session::Changes, &status);
    if (!s)
        return status;
    if (LONG code = s->drive().Relabel(name))
        return FailCode(in, code >= CLIENT_NAME_NOT_UTF8 ? name : "", code);
    if (!id.empty()) {
        if (LONG code = SetDiskId(s->drive(), id, name))
            return FailCode(in, id, code);
    }
    return s->Commit();
}

int CommandFormat(const Invocation &in)
{
    const std::string &path = in.operands[0];
    std::string name, id;
    if (int status = SplitNameAndId(in, in.operands[1], &name, &id))
        return status;
    if (in.readOnly)
        return FailCode(in, path, ERROR_DISK_WRITE_PROTECTED);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return Fail(in, path + ": is a folder, not an image");
        if (!in.force)
            return FailAs(in, ERROR_OBJECT_EXISTS, path + ": exists already (--force replaces it)");
        if (access(path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)
            return FailCode(in, path, ERROR_DISK_WRITE_PROTECTED);
    }
    int status;
    auto s = Session::OpenBlank(in, &status);
    if (!s)
        return status;
    Drive &drive = s->drive();
    if (LONG code = drive.Inhibit(true))
        return FailCode(in, "", code);
    LONG code = drive.Format(name);
    LONG mounted = drive.Inhibit(false);
    if (code != 0)
        return FailCode(in, name, code);
    if (mounted != 0)
        return FailCode(in, "", mounted);
    if (!id.empty()) {
        if (LONG code = SetDiskId(drive, id, name))
            return FailCode(in, id, code);
    }
    // The handler formats 40 tracks as SpeedDOS does; DolphinDOS's place for
    // the entries of tracks 36-40 is the BAM rewritten as validate writes it.
    if (in.bam == BAM_DOLPHINDOS) {
        drive.WriteBack();
        Repair repair;
        std::string refusal;
        if (!PlanRepair(StoredImage(drive), false, &repair, &refusal, in.bam))
            return Fail(in, refusal);
        if (LONG code = ApplyRepair(drive, repair))
            return FailCode(in, "", code);
    }
    return s->Commit();
}

} // namespace tarnex
