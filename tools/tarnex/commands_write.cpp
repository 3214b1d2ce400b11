// The commands that change the disk: put, rm, mv, relabel, format. Each
// works on the copy in memory and writes the image back only when all of
// its work has succeeded.
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "dos_errors.h"
#include "host_files.h"
#include "names.h"
#include "session.h"

namespace tarnex {

namespace {

// Names the volume keeps for itself: a file of such a name would hide it.
bool Reserved(const std::string &name)
{
    for (const char *virtualName : {"$", "$d64", "$opt", "Disk.info"})
        if (SameDiskName(name, virtualName))
            return true;
    return false;
}

int FailReserved(const Invocation &in, const std::string &name)
{
    return Fail(in, Quoted(name) + ": the volume uses this name for a file of its own");
}

} // namespace

int CommandPut(const Invocation &in)
{
    const std::string &source = in.operands[1];
    std::string name;
    if (in.operands.size() > 2) {
        name = in.operands[2];
    } else {
        size_t slash = source.find_last_of('/');
        name = slash == std::string::npos ? source : source.substr(slash + 1);
    }
    if (Reserved(name))
        return FailReserved(in, name);

    int status;
    auto s = Session::Open(in, Session::Changes, &status);
    if (!s)
        return status;
    std::vector<UBYTE> data;
    bool tooLarge;
    std::string error;
    // Nothing larger than the whole disk can fit.
    if (!ReadHostFile(source, kImageSize, &data, &tooLarge, &error))
        return tooLarge ? FailCode(in, source, ERROR_DISK_FULL) : Fail(in, Quoted(source) + ": " + error);
    if (LONG code = s->drive().WriteFile(name, data.data(), data.size()))
        return FailCode(in, name, code);
    // The file must be found again by its name: an earlier entry of the
    // same name whose chain is broken would hide it for good.
    std::vector<UBYTE> back;
    LONG code = s->drive().ReadFile(name, &back);
    if (code != 0 || back != data)
        return Fail(in, Quoted(name) + ": the file is not found again by its name (" +
                            (code ? ErrorMessage(code) : "other contents") + "); " + s->path() + " is left unchanged");
    return s->Commit();
}

int CommandRm(const Invocation &in)
{
    int status;
    auto s = Session::Open(in, Session::Changes, &status);
    if (!s)
        return status;
    // A file named twice is deleted once.
    std::vector<std::string> names;
    for (size_t i = 1; i < in.operands.size(); i++) {
        bool again = false;
        for (const std::string &earlier : names)
            again = again || SameDiskName(earlier, in.operands[i]);
        if (!again)
            names.push_back(in.operands[i]);
    }
    for (const std::string &name : names)
        if (LONG code = s->drive().Delete(name))
            return FailCode(in, name, code);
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
    int status;
    auto s = Session::Open(in, Session::Changes, &status);
    if (!s)
        return status;
    if (LONG code = s->drive().Relabel(in.operands[1]))
        return FailCode(in, code >= CLIENT_NAME_NOT_UTF8 ? in.operands[1] : "", code);
    return s->Commit();
}

int CommandFormat(const Invocation &in)
{
    const std::string &path = in.operands[0];
    const std::string &name = in.operands[1];
    if (in.readOnly)
        return FailCode(in, path, ERROR_DISK_WRITE_PROTECTED);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return Fail(in, path + ": is a folder, not an image");
        if (!in.force)
            return Fail(in, path + ": exists already (--force replaces it)");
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
    return s->Commit();
}

} // namespace tarnex
