// A file's type as the extended attribute user.cbm.type: read from the
// handler's scan of every entry, set through its ACTION_SET_COMMENT.
#include <cerrno>
#include <cstring>

#include <sys/xattr.h>

#include "bridge.h"

namespace tarnex {

namespace {

constexpr char kTypeAttribute[] = "user.cbm.type";

// A value of `text` for a call with a buffer of `size` (0: only the length).
int Value(const std::string &text, char *buffer, size_t size)
{
    if (size == 0)
        return static_cast<int>(text.size());
    if (size < text.size())
        return -ERANGE;
    std::memcpy(buffer, text.data(), text.size());
    return static_cast<int>(text.size());
}

} // namespace

int BridgeGetxattr(const char *path, const char *attribute, char *value, size_t size)
{
    std::string name = NameOf(path);
    if (name.empty() || std::strcmp(attribute, kTypeAttribute) != 0)
        return -ENODATA;
    Entry entry;
    if (LONG code = Mounted().drive->Find(name, &entry))
        return Errno(code);
    return Value(entry.type, value, size);
}

int BridgeSetxattr(const char *path, const char *attribute, const char *value, size_t size, int flags)
{
    std::string name = NameOf(path);
    if (name.empty() || std::strcmp(attribute, kTypeAttribute) != 0)
        return -ENOTSUP;
    // Every file has a type: there is none to create.
    if (flags & XATTR_CREATE)
        return -EEXIST;
    std::string type = TypeToSet(std::string_view(value, size));
    if (type.empty())
        return -EINVAL;
    MountState &m = Mounted();
    LONG code = m.drive->SetType(name, type);
    if (code == 0)
        m.cache.Changed(name);
    return Errno(code);
}

int BridgeListxattr(const char *path, char *list, size_t size)
{
    std::string name = NameOf(path);
    if (name.empty())
        return 0;
    ULONG bytes;
    if (LONG code = SizeOf(Mounted(), name, &bytes))
        return Errno(code);
    return Value(std::string(kTypeAttribute, sizeof kTypeAttribute), list, size);
}

int BridgeRemovexattr(const char *path, const char *attribute)
{
    return NameOf(path).empty() || std::strcmp(attribute, kTypeAttribute) != 0 ? -ENODATA : -EPERM;
}

} // namespace tarnex
