// bam, check and validate: the disk's allocation, its consistency as
// stored, and its repair (disk_check.h), for one image.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "disk_check.h"
#include "dos_errors.h"
#include "session.h"

namespace tarnex {

namespace {

// A path as a shell reads it back.
std::string ShellWord(const std::string &text)
{
    // An empty text is not plain: it must come out as '' or the shell would see no word at all.
    bool plain = !text.empty();
    for (char c : text)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:=@%", c));
    if (plain)
        return text;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped one and
    // opens them again: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

int CommandBam(const Invocation &in)
{
    int status;
    auto s = Session::OpenStored(in, Session::Reads, &status);
    if (!s)
        return status;
    if (in.json)
        return BamJson(in, *s);
    // The disk as the handler holds it, read through its raw image.
    std::vector<UBYTE> bytes;
    if (LONG code = s->drive().ReadFile("$d64", &bytes))
        return FailCode(in, "", code);
    return Output(in, BamMap(bytes));
}

// Lists the problems and, where a repair is possible, the command that makes it. Nothing is
// changed. The status depends on the problems alone, so a repairable disk still gives kExitFailed.
int CommandCheck(const Invocation &in)
{
    int status;
    auto s = Session::OpenStored(in, Session::Reads, &status);
    if (!s)
        return status;
    StoredDisk stored;
    // Also fills `stored`, from which the repair is planned below.
    std::vector<std::string> problems = CheckDisk(s->drive(), &stored);
    std::string out;
    for (const std::string &p : problems)
        out += p + "\n";
    if (problems.empty())
        out = s->path() + ": consistent\n";
    Repair repair;
    std::string refusal;
    // The hint is given only if a plan exists and would do something; the text of a refusal is not
    // shown here. In the printed command, "--" keeps a path that begins with a dash from being
    // taken for an option.
    if (!problems.empty() && PlanRepair(stored, false, &repair, &refusal) &&
        !(repair.blocks.empty() && repair.changes.empty()))
        out += "tarnex validate -- " + ShellWord(s->path()) + " repairs this disk" +
               (repair.left.empty() ? ""
                                    : " but for " + std::to_string(repair.left.size()) +
                                          (repair.left.size() > 1 ? " problems it leaves as they are"
                                                                  : " problem it leaves as it is")) +
               "\n";
    if (int printed = Output(in, out))
        return printed;
    return problems.empty() ? kExitOk : kExitFailed;
}

int CommandValidate(const Invocation &in)
{
    int status;
    // A dry run opens the disk for reading only, as it never gets to the writing below.
    auto s = Session::OpenStored(in, in.dryRun ? Session::Reads : Session::Changes, &status);
    if (!s)
        return status;
    Drive &drive = s->drive();
    Repair repair;
    std::string refusal;
    if (!PlanRepair(StoredImage(drive), in.scratchUnclosed, &repair, &refusal, in.bam))
        return Fail(in, refusal + "; " + s->path() + " is left unchanged");
    std::string out;
    for (const std::string &line : repair.changes)
        out += line + "\n";
    for (const std::string &line : repair.left)
        out += line + "\n";
    if (repair.changes.empty() && repair.blocks.empty())
        out += s->path() + ": nothing to repair\n";
    else if (in.dryRun)
        out += "nothing written (--dry-run)\n";
    // The order matters: the repair is applied and written back, the result is planned again from
    // the stored image, and Commit comes last. Each failure before it returns without committing.
    if (!in.dryRun && !repair.blocks.empty()) {
        if (LONG code = ApplyRepair(drive, repair))
            return Fail(in, std::string(ErrorMessage(code)) + "; " + s->path() + " is left unchanged");
        drive.WriteBack();
        Repair again;
        // A second plan with blocks still to write means the repair did not take. Problems in
        // again.left are no obstacle, since the first plan may leave some too.
        if (!PlanRepair(StoredImage(drive), in.scratchUnclosed, &again, &refusal) ||
            !again.blocks.empty())
            return Fail(in, "the repaired disk does not read back as written; " + s->path() + " is left unchanged");
        if (int committed = s->Commit())
            return committed;
    }
    // Printed after the commit, so the changes are not announced for a repair that failed. If
    // printing fails, its status is returned although the disk has been repaired.
    if (int printed = Output(in, out))
        return printed;
    // Problems left on the disk give kExitFailed even when everything else was repaired.
    return repair.left.empty() ? kExitOk : kExitFailed;
}

} // namespace tarnex
