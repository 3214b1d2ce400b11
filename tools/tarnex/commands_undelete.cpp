// undelete: a scratched file brought back through the raw image "$d64", as
// validate writes its repair, never behind the handler's back.
#include "cli.h"
#include "disk_check.h"
#include "dos_errors.h"
#include "names.h"
#include "session.h"
#include "stored_disk.h"
#include "undelete.h"

namespace tarnex {

int CommandUndelete(const Invocation &in)
{
    const std::string &name = in.operands[1];
    // The low bits of the type byte: in.type is checked, PRG without one.
    UBYTE type = in.type == "DEL" ? 0 : in.type == "SEQ" ? 1 : in.type == "USR" ? 3 : 2;
    std::string bytes;
    LONG code = ReadName(name, &bytes);
    if (code == 0)
        code = CheckNameBytes(bytes);
    if (code != 0)
        return FailCode(in, name, code);

    int status;
    auto s = Session::OpenStored(in, Session::Changes, &status);
    if (!s)
        return status;
    Drive &drive = s->drive();
    StoredDisk disk = StoredImage(drive);
    std::vector<StoredFile> live;
    std::string error;
    if (!StoredFiles(disk, &live, &error))
        return Fail(in, error);
    for (const StoredFile &f : live)
        if (f.petscii == bytes)
            return Fail(in, Quoted(name) + ": a file of this name is on the disk");

    // The name as given first, then one alike but for case.
    std::vector<ScratchedFile> scratched = ScratchedFiles(disk);
    const ScratchedFile *found = nullptr, *first = nullptr;
    for (bool anyCase : {false, true}) {
        for (const ScratchedFile &f : scratched) {
            if (anyCase ? !SameNameBytes(f.petscii, bytes) : f.petscii != bytes)
                continue;
            first = first ? first : &f;
            if (f.why.empty()) {
                found = &f;
                break;
            }
        }
        if (first)
            break;
    }
    if (!first)
        return Fail(in, Quoted(name) + ": no scratched file of this name");
    if (!found)
        return Fail(in, Quoted(first->name) + ": cannot come back: " + first->why + "; " + s->path() +
                            " is left unchanged");
    Repair repair;
    repair.blocks = UndeleteBlocks(disk, *found, type);
    if (LONG written = ApplyRepair(drive, repair))
        return Fail(in, std::string(ErrorMessage(written)) + "; " + s->path() + " is left unchanged");
    drive.WriteBack();
    // The file must read back through the handler as its chain holds it.
    std::vector<UBYTE> data;
    Walk walk = Follow(disk, found->sectors.front().first, found->sectors.front().second, disk.layout.Blocks());
    if (drive.ReadFile(EscapedName(found->petscii), &data) != 0 ||
        data != walk.Data(disk))
        return Fail(in, "the file does not read back as its chain holds it; " + s->path() + " is left unchanged");
    return s->Commit();
}

} // namespace tarnex
