#include "operations.h"

#include <cctype>

#include <dos/dos.h>
#include <dos/dosextens.h>

namespace {

const char *const kNames[] = {"a", "b", "c", "ab", "ba", "abc", "file1", "file2", "data", "x9"};
// Names the disk's character set changes: they are stored as it can, and
// a lookup by the name given finds them no more.
const char *const kOddNames[] = {"a*b", "x`y", "t\tb", "a b", "\xE9t\xE9", "un_der", "del\x7F", "[^]", "b\\c", "@+-,."};
// Each disk relabels only to names of its own, so that no disk ever takes
// over the other's volume; twins share theirs.
const char *const kLabels[2][2] = {{"alpha", "alpha2"}, {"beta", "beta2"}};

const char *Label(Workload &w, Choices &c)
{
    return kLabels[w.Twins() ? 0 : w.Drive()][c.Below(2)];
}

std::string Name(Choices &c)
{
    std::string name = c.Below(16) == 0 ? kOddNames[c.Below(sizeof kOddNames / sizeof kOddNames[0])]
                                         : kNames[c.Below(sizeof kNames / sizeof kNames[0])];
    // Letter case does not matter to lookups.
    uint32_t mask = c.Below(8) == 0 ? c.Below(256) : 0;
    for (size_t i = 0; i < name.size(); i++)
        if (((mask >> i) & 1) && std::isalpha(static_cast<unsigned char>(name[i])))
            name[i] = char(name[i] ^ 0x20);
    return name;
}

// A size up to a few KB, mostly small, with sector boundaries favoured.
uint32_t Length(Choices &c)
{
    switch (c.Below(4)) {
    case 0: return c.Below(20);
    case 1: { // a sector boundary, a byte either side
        uint32_t sectors = c.Below(4) + 1;
        return 254 * sectors + c.Below(3) - 1;
    }
    case 2: return c.Below(600);
    default: return c.Below(4000);
    }
}

int AnyHandle(Workload &w, Choices &c)
{
    std::vector<int> open = w.OpenHandles();
    return open.empty() ? -1 : open[c.Below(uint32_t(open.size()))];
}

} // namespace

bool RandomOperation(Workload &w, Choices &c)
{
    int h = AnyHandle(w, c);
    switch (c.Below(22)) {
    case 0:
    case 1:
    case 2: {
        if (w.OpenCount() >= 6)
            return h < 0 || w.Close(h);
        const LONG modes[] = {ACTION_FINDINPUT, ACTION_FINDUPDATE, ACTION_FINDOUTPUT};
        // Drawn one after the other: compilers evaluate a call's arguments
        // in different orders, and a seed must take the same path in every
        // build (here and below, in the order the native build took).
        std::string name = Name(c);
        LONG mode = modes[c.Below(3)];
        return w.Open(mode, name);
    }
    case 3:
    case 4:
    case 5:
        if (h < 0)
            return true;
        if (c.Below(3) == 0 && !w.Seek(h, LONG(c.Below(w.SizeOf(h) + 1)), OFFSET_BEGINNING))
            return false;
        {
            uint32_t seed = c.Below(1u << 16);
            uint32_t length = Length(c);
            return w.Write(h, length, seed);
        }
    case 6:
    case 7:
        return h < 0 || w.Read(h, Length(c));
    case 8: {
        if (h < 0)
            return true;
        LONG size = LONG(w.SizeOf(h));
        LONG mode = LONG(c.Below(4)) - 1; // 2: not a mode
        LONG offset = LONG(c.Below(uint32_t(size) + 3)) - (mode == OFFSET_END ? size + 1 : mode == OFFSET_CURRENT ? LONG(w.Position(h)) : 1);
        return w.Seek(h, offset, mode);
    }
    case 9:
    case 10:
        return h < 0 || w.Close(h);
    case 11:
        return w.Delete(Name(c));
    case 12: {
        std::string to = Name(c);
        std::string from = Name(c);
        return w.Rename(from, to);
    }
    case 13:
        return w.Optimize();
    case 14:
        if (w.Drive() < 0 || (w.Twins() && w.HandlesOnDisk(1 - w.Drive()) > 0))
            return true;
        return w.Relabel(Label(w, c));
    case 15:
    case 16:
        return w.WriteBack() && w.CheckDisk();
    case 17: {
        // The disk leaves the drive with files open; the other or the same
        // disk comes in, now and then with a file that another tool locked
        // while it was out.
        int disk = int(c.Below(2));
        return w.Swap(disk, c.Below(3) == 0 ? int(c.Below(1000)) : -1);
    }
    case 18:
        if (!w.Inhibited())
            return w.Inhibit(true);
        // Formatting is only modelled for a disk without open files or
        // closes that wait for it: the handler would take a new file of the
        // same name in the same first sector for the one they knew. It gives
        // the disk the handler's one ID, which would make twins alike.
        if (c.Below(3) == 0 && w.Drive() >= 0 && w.HandlesOnDisk(w.Drive()) == 0 &&
            w.ClosesWaitingFor(w.Drive()) == 0 && !w.Twins() &&
            !w.Format(Label(w, c)))
            return false;
        return w.Inhibit(false);
    case 19:
        return w.ExamineAll();
    case 20:
        return w.Info();
    default:
        // While inhibited everything but the inhibition is refused; end it
        // soon, so that the workload goes on.
        return !w.Inhibited() || w.Inhibit(false);
    }
}
