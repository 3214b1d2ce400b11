/*
 * Feeds arbitrary bytes to the handler, either as a disk image or as a list of choices for packet
 * operations, and returns an empty string or a description of what went wrong. One handler serves
 * all inputs of the process, so each input that runs through has to leave the drive empty for the
 * next. The bytes the handler holds with an empty drive are noted at its start, and both targets
 * compare with them last, after the disk is gone. The two functions at the end build seed inputs
 * for these targets, the same ones at every call.
 */
#include "fuzz_targets.h"

#include <algorithm>

#include <dos/dos.h>
#include <dos/dosextens.h>
#include <host/client.h>
#include <host/host.h>

#include "d64_image.h"
#include "extensions.h"
#include "handler_harness.h"
#include "operations.h"
#include "workload.h"

namespace {

struct Fuzzed {
    struct HostHandler *handler = nullptr;
    struct HostDiskUnit *unit = nullptr;
    // Live bytes of the handler's task, taken once it is idle and before any disk went in;
    // MemoryBack measures against this.
    ULONG baseline = 0;
};

// One handler, started on an empty drive of 40 tracks at the first input:
// it takes disks of either size.
Fuzzed &Handler()
{
    // A function's static is initialised once, at the first call, so later inputs get the same
    // handler and the same baseline.
    static Fuzzed f = [] {
        Fuzzed made;
        made.unit = TestUnit();
        made.handler = StartHandler((std::string(TEST_STARTUP) + " TRACKS=40").c_str());
        // The handler must be idle before the figures are taken, or the baseline would catch it
        // halfway through its start.
        HostWaitQuiescent(&made.handler->hh_Process->pr_Task);
        HostMemStats stats;
        HostMemGetStats(&made.handler->hh_Process->pr_Task, &stats);
        made.baseline = ULONG(stats.hms_LiveBytes);
        return made;
    }();
    return f;
}

// Waits until the handler has nothing left to do; false is taken by the callers to mean that its
// task has ended.
bool Settle(const Fuzzed &f)
{
    return HostWaitQuiescent(&f.handler->hh_Process->pr_Task) != FALSE;
}

std::string MemoryBack(const Fuzzed &f)
{
    HostMemStats stats;
    HostMemGetStats(&f.handler->hh_Process->pr_Task, &stats);
    // The match must be exact. The difference is taken in long, so that a handler holding less
    // than the baseline shows as a negative number and not as a huge one.
    if (stats.hms_LiveBytes != f.baseline)
        return std::to_string(long(stats.hms_LiveBytes) - long(f.baseline)) +
               " bytes of the handler stay allocated once the disk is gone";
    return "";
}

// Sends packets one at a time and remembers whether the handler ended on the way, so that a caller
// can send many and ask once with Ended().
class Packets {
public:
    explicit Packets(const Fuzzed &f) : f_(f), port_(HandlerPort(f.handler)) {}
    SIPTR Do(LONG type, SIPTR a1 = 0, SIPTR a2 = 0, SIPTR a3 = 0, SIPTR a4 = 0)
    {
        SIPTR res1 = HostDoPacket(port_, type, a1, a2, a3, a4, &res2);
        // Each packet is followed through to idle, so work it leaves behind is done before the
        // next one. The flag sticks: a later success does not clear it.
        ended_ |= !Settle(f_);
        return res1;
    }
    // For packets that take a lock in the first argument and a name in the second; a lock of 0
    // stands for the root. The name is freed only after the answer, since the handler reads it
    // while serving the packet.
    SIPTR Named(LONG type, SIPTR a1, const std::string &name, SIPTR a3 = 0, SIPTR a4 = 0)
    {
        BSTR bstr = HostAllocBSTR(name.c_str());
        SIPTR res1 = Do(type, a1, SIPTR(bstr), a3, a4);
        HostFreeBSTR(bstr);
        return res1;
    }
    // Reads a whole file by name; "" or what went wrong.
    std::string ReadAll(const std::string &name, std::vector<uint8_t> *data)
    {
        struct FileHandle *fh = HostAllocFileHandle();
        BSTR bstr = HostAllocBSTR(name.c_str());
        SIPTR opened = Do(ACTION_FINDINPUT, SIPTR(MKBADDR(fh)), 0, SIPTR(bstr));
        HostFreeBSTR(bstr);
        std::string problem;
        // A refused open is no problem, as a broken disk may well have files that cannot be
        // opened. Only an open that succeeded needs the close below.
        if (opened == DOSTRUE) {
            std::vector<uint8_t> buffer(4096);
            for (;;) {
                SIPTR n = Do(ACTION_READ, fh->fh_Arg1, SIPTR(buffer.data()), SIPTR(buffer.size()));
                // The end of the file and a read error both just end the loop. The upper bound
                // keeps the insert below from running past the buffer.
                if (n <= 0 || n > SIPTR(buffer.size()))
                    break;
                data->insert(data->end(), buffer.begin(), buffer.begin() + n);
                // A chain that loops would be read for ever, so more data than a whole disk holds
                // counts as endless. With 196608 bytes for 40 tracks, 48 full reads are still
                // allowed and the 49th stops the loop.
                if (data->size() > HOST_D64_40_SIZE) {
                    problem = "reading " + name + " does not end";
                    break;
                }
            }
            if (Do(ACTION_END, fh->fh_Arg1) != DOSTRUE)
                problem = "the close of " + name + " failed";
        }
        HostFreeFileHandle(fh);
        return problem;
    }
    bool Ended() const { return ended_; }
    SIPTR res2 = 0;

private:
    const Fuzzed &f_;
    struct MsgPort *port_;
    bool ended_ = false;
};

std::string FibName(const struct FileInfoBlock *fib)
{
    // The first byte is the length. It goes through UBYTE because a plain char may be signed, and
    // a length over 127 would turn into an enormous size_t.
    return std::string(fib->fib_FileName + 1, size_t(UBYTE(fib->fib_FileName[0])));
}

// Turns the fuzzer's input into the choices RandomOperation asks for, so the same bytes give the
// same operations again.
class FromBytes : public Choices {
public:
    FromBytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint32_t Below(uint32_t n) override
    {
        uint32_t v = 0;
        // Two bytes make one number, high byte first, with zeros once the input is used up. Bytes
        // 01 2C give 300, and Below(7) then returns 300 % 7 = 6. n must not be 0.
        for (int i = 0; i < 2; i++)
            v = v << 8 | (at_ < size_ ? data_[at_++] : 0);
        return v % n;
    }
    bool Exhausted() const { return at_ >= size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace

std::string FuzzImage(const uint8_t *data, size_t size)
{
    Fuzzed &f = Handler();
    // The largest image size the input fills, or a 35-track disk padded
    // with zeros.
    size_t imageSize = HOST_D64_SIZE;
    // The sizes stand in ascending order and the last one that fits wins, so the order matters. An
    // input between two sizes is cut down to the smaller by the min below.
    for (size_t s : {HOST_D64_ERR_SIZE, HOST_D64_40_SIZE, HOST_D64_40_ERR_SIZE})
        if (size >= s)
            imageSize = s;
    std::vector<uint8_t> image(data, data + std::min(size, imageSize));
    image.resize(imageSize);
    HostInputLogClear();
    HostRequestsClear();
    HostDiskLogClear(f.unit);
    if (!HostDiskInsert(f.unit, image.data(), ULONG(image.size()), FALSE))
        return "the drive refused the disk";
    if (!Settle(f))
        return "the handler ended at the mount";

    Packets p(f);
    std::string problem;
    struct FileInfoBlock *fib = HostAllocFIB();
    std::vector<std::string> names, delNames;
    if (p.Do(ACTION_EXAMINE_OBJECT, 0, SIPTR(MKBADDR(fib))) == DOSTRUE) {
        // Every entry, DEL entries (the art, which points anywhere) too.
        fib->fib_DiskKey |= EXAMINE_EVERY_ENTRY;
        // The flag was put into fib_DiskKey between the first examine and this loop, because
        // EXAMINE_OBJECT fills the block and EXAMINE_NEXT goes on from what it finds there.
        while (p.Do(ACTION_EXAMINE_NEXT, 0, SIPTR(MKBADDR(fib))) == DOSTRUE) {
            bool del = std::string(&fib->fib_Comment[1], size_t(UBYTE(fib->fib_Comment[0]))) == "DEL";
            (del ? delNames : names).push_back(FibName(fib));
            // Track 18 has 18 sectors besides the BAM with 8 entries each, which makes 144. A full
            // directory passes; the 145th entry shows that the listing runs in circles.
            if (names.size() + delNames.size() > 144) {
                problem = "the directory lists more than 144 entries";
                break;
            }
        }
    }
    HostFreeFIB(fib);
    for (const std::string &name : names) {
        std::vector<uint8_t> bytes;
        // The first problem is the one reported, so nothing more is read once there is one.
        if (problem.empty())
            problem = p.ReadAll(name, &bytes);
    }
    for (const char *name : {"$", "$d64", "Disk.info"}) {
        std::vector<uint8_t> bytes;
        if (problem.empty())
            problem = p.ReadAll(name, &bytes);
    }
    SIPTR lock = p.Named(ACTION_LOCATE_OBJECT, 0, "$opt", SHARED_LOCK);
    if (lock)
        p.Do(ACTION_FREE_LOCK, lock);

    // Changes, on a disk that lets them.
    struct FileHandle *fh = HostAllocFileHandle();
    BSTR bstr = HostAllocBSTR("fuzz");
    if (p.Do(ACTION_FINDOUTPUT, SIPTR(MKBADDR(fh)), 0, SIPTR(bstr)) == DOSTRUE) {
        std::vector<uint8_t> out(1000), back(1000);
        // The values repeat only after 256 bytes, while a sector holds 254, so neighbouring
        // sectors differ: byte 0 is 5 and byte 254 is 235. A sector read in place of another would
        // show.
        for (size_t i = 0; i < out.size(); i++)
            out[i] = uint8_t(i * 13 + 5);
        SIPTR written = p.Do(ACTION_WRITE, fh->fh_Arg1, SIPTR(out.data()), SIPTR(out.size()));
        p.Do(ACTION_SEEK, fh->fh_Arg1, 0, OFFSET_BEGINNING);
        SIPTR got = p.Do(ACTION_READ, fh->fh_Arg1, SIPTR(back.data()), SIPTR(back.size()));
        // A short or failed write is accepted, since the disk may be full or damaged. Only when
        // all 1000 bytes were reported written must they come back unchanged.
        if (written == 1000 && (got != 1000 || back != out) && problem.empty())
            problem = "a file written with 1000 bytes reads back otherwise";
        if (p.Do(ACTION_END, fh->fh_Arg1) != DOSTRUE && problem.empty())
            problem = "the close of the written file failed";
        BSTR to = HostAllocBSTR("fuzzed");
        p.Do(ACTION_RENAME_OBJECT, 0, SIPTR(bstr), 0, SIPTR(to));
        p.Do(ACTION_DELETE_OBJECT, 0, SIPTR(to));
        HostFreeBSTR(to);
    }
    HostFreeBSTR(bstr);
    HostFreeFileHandle(fh);
    // Lock and type of a file and of a DEL entry, back and forth.
    auto entryPacket = [&](LONG type, const std::string &name, SIPTR arg4) {
        // These packets take the name in the third argument and the new value in the fourth, which
        // is a mask for the protection and a BSTR for the comment.
        BSTR b = HostAllocBSTR(name.c_str());
        p.Do(type, 0, 0, SIPTR(b), arg4);
        HostFreeBSTR(b);
    };
    for (const std::vector<std::string> *list : {&names, &delNames}) {
        if (list->empty())
            continue;
        const std::string &name = list->front();
        // A set bit forbids the action, so this locks the entry; the 0 that follows allows it
        // again before the deletes further down.
        entryPacket(ACTION_SET_PROTECT, name, FIBF_WRITE | FIBF_DELETE);
        entryPacket(ACTION_SET_PROTECT, name, 0);
        for (const char *type : {"SEQ", "DEL", "PRG"}) {
            BSTR t = HostAllocBSTR(type);
            entryPacket(ACTION_SET_COMMENT, name, SIPTR(t));
            HostFreeBSTR(t);
        }
    }
    if (!delNames.empty())
        p.Named(ACTION_DELETE_OBJECT, 0, delNames.front());
    if (!names.empty())
        p.Named(ACTION_DELETE_OBJECT, 0, names.front());
    // Moves the clock on so that the write-back falls due while the disk is still in the drive;
    // the removal has to come after it.
    HostClockAdvance(1, 0);
    if (!Settle(f))
        return "the handler ended at the write-back";
    if (p.Ended())
        return "the handler ended";
    HostDiskRemove(f.unit);
    if (!Settle(f))
        return "the handler ended at the removal";
    // Reported only now, after the removal, so that an input with a problem also leaves the drive
    // empty for the next one.
    if (!problem.empty())
        return problem;
    return MemoryBack(f);
}

std::string FuzzPackets(const uint8_t *data, size_t size)
{
    Fuzzed &f = Handler();
    HostInputLogClear();
    HostRequestsClear();
    HostDiskLogClear(f.unit);
    {
        Workload w(f.handler, f.unit);
        FromBytes choices(data, size);
        w.InsertNew(0, "alpha");
        w.Prepare(1, "beta");
        // Ends after 400 operations, when the input is used up, or when RandomOperation returns
        // false; the body is empty because the condition does the work.
        for (int n = 0; n < 400 && !choices.Exhausted() && RandomOperation(w, choices); n++) {
        }
        // Finish can itself find a difference, which is why Ok is asked again after it.
        if (w.Ok())
            w.Finish();
        if (!w.Ok()) {
            // A difference leaves the drive as it is: empty it for the next input.
            std::string recovery = w.Recover(false);
            return w.Divergence() + "\nlast operations:" + w.History() +
                   (recovery.empty() ? "" : "\nand then: " + recovery);
        }
    }
    return MemoryBack(f);
}

std::vector<std::vector<uint8_t>> HostileImages()
{
    std::vector<std::vector<uint8_t>> images;
    // Copies the image's bytes, so a D64Image may be changed afterwards without touching what was
    // added.
    auto add = [&](const D64Image &d) { images.push_back(d.Data()); };
    D64Image plain;
    plain.Format("plain");
    // 700 bytes take three sectors (254 + 254 + 192), so the chain has a first and a separate last
    // sector to bend; 254 bytes fill exactly one.
    plain.AddFile("one", std::vector<uint8_t>(700, 1));
    plain.AddFile("two", std::vector<uint8_t>(254, 2));
    plain.AddFile("empty", {});
    add(plain);

    D64Image loop = plain; // a chain back to its own first sector
    D64Image::Entry one = loop.Find("one");
    // Read before the link is bent. The other disks are copies of the same plain one, so this
    // chain and entry hold for them too and are used again below.
    D64Image::Chain chain = loop.ReadChain(one.first);
    loop.SetLink(chain.sectors.back().track, chain.sectors.back().sector, one.first.track, one.first.sector);
    add(loop);

    D64Image offDisk = plain; // a link to track 36, and one past a track's end
    // The handler runs with TRACKS=40, so track 36 is wrong only because this image has 35 tracks.
    offDisk.SetLink(chain.sectors[0].track, chain.sectors[0].sector, 36, 0);
    D64Image::Entry two = offDisk.Find("two");
    // Track 31 has 17 sectors, numbered 0 to 16, so 17 is the first that does not exist.
    offDisk.SetLink(two.first.track, two.first.sector, 31, 17);
    add(offDisk);

    D64Image shared = plain; // two entries on one chain, and a chain through the BAM
    D64Image::Entry copy = one;
    copy.name = D64Image::HostName("copy");
    shared.AddEntry(copy);
    shared.SetLink(two.first.track, two.first.sector, 18, 0);
    add(shared);

    D64Image dirLoop = plain; // the directory chain back to 18/1
    dirLoop.SetLink(18, 1, 18, 1);
    add(dirLoop);

    D64Image dirAway = plain; // the directory chain off the disk, and through 19/0
    dirAway.SetLink(18, 1, 19, 0);
    dirAway.SetLink(19, 0, 40, 3);
    add(dirAway);

    D64Image odd = plain; // odd types, nameless entries, wrong counts, byte 1 = 0
    odd.AddFile("del", std::vector<uint8_t>(300, 3), 0x80);
    odd.AddFile(D64Image::Bytes{0xA0}, std::vector<uint8_t>(10, 4), 0x82);
    odd.AddFile("open", std::vector<uint8_t>(600, 5), 0x01);
    D64Image::Entry big = odd.Find("two");
    // In a chain's last sector byte 1 is the position of the last byte used. Data starts at byte
    // 2, so 0 is an impossible value.
    odd.Sector(big.first.track, big.first.sector)[1] = 0;
    // Track 5 has 21 sectors, and the bitmap has 8 + 8 + 5 = 21 bits set, all free, against a
    // count of 0.
    odd.SetBamEntry(5, 0, 0xFF, 0xFF, 0x1F);  // says full, bits say free
    odd.SetBamEntry(6, 21, 0, 0, 0);          // says free, bits say full
    odd.SetVersion('B');
    add(odd);

    D64Image art = plain; // DEL entries as art draws them: pointing anywhere
    auto line = [&](const char *name, D64Image::Ts first, uint16_t blocks) {
        D64Image::Entry e;
        e.type = 0x80;
        e.name = D64Image::HostName(name);
        e.first = first;
        e.blocks = blocks;
        // Adds the directory entry alone: no sectors are written or allocated for it, so whatever
        // it points to belongs to something else or does not exist.
        art.AddEntry(e);
    };
    line("----", {}, 0);
    line("at the bam", {18, 0}, 2);
    line("one", one.first, 3); // a file's name and first sector
    line("off the disk", {36, 1}, 1);
    art.AddFile("own data", std::vector<uint8_t>(400, 6), 0x80);
    art.AddFile("locked art", {}, 0xC0);
    add(art);

    D64Image full; // 144 entries
    full.Format("full");
    // The sizes go 0, 100, 200 in turn, at most one sector per file, so the directory is full
    // while the disk still has room.
    for (int i = 0; i < 144; i++)
        full.AddFile("f" + std::to_string(i), std::vector<uint8_t>(size_t(i % 3) * 100, uint8_t(i)));
    add(full);

    D64Image failing = plain; // sectors that cannot be read
    failing.SetErrorCode(18, 1, 5);
    images.push_back(failing.Data());
    // The error table follows the sectors, one byte for each, which makes the image long enough
    // for FuzzImage to pick the size with errors.
    images.back().insert(images.back().end(), failing.ErrorTable().begin(), failing.ErrorTable().end());
    D64Image failingFile = plain;
    failingFile.SetErrorCode(one.first.track, one.first.sector, 4);
    failingFile.SetErrorCode(18, 0, 1);
    images.push_back(failingFile.Data());
    images.back().insert(images.back().end(), failingFile.ErrorTable().begin(), failingFile.ErrorTable().end());

    images.push_back(std::vector<uint8_t>(HOST_D64_SIZE, 0));    // zeros
    images.push_back(std::vector<uint8_t>(HOST_D64_SIZE, 0xFF)); // ones

    // 40 tracks: SpeedDOS's BAM of tracks 36-40 with a chain into track 36
    // sector 17 and one to track 41; DolphinDOS's with counts that lie; an
    // area with bits for sectors 36-40 do not have; ones.
    auto forty = [&](const D64Image &d, size_t area, const char *entry) {
        std::vector<uint8_t> bytes = d.Data();
        bytes.resize(HOST_D64_40_SIZE);
        // Block 357 is 18/0, the BAM, as the 17 tracks before it have 21 sectors each. Every entry
        // is a free count and three bitmap bytes: 11 FF FF 01 says 17 free and has 17 bits set.
        for (int t = 0; t < 5; t++)
            std::copy_n(entry, 4, &bytes[357 * 256 + area + 4 * t]);
        images.push_back(bytes);
    };
    D64Image links = plain;
    links.SetLink(chain.sectors[0].track, chain.sectors[0].sector, 36, 17);
    links.SetLink(two.first.track, two.first.sector, 41, 0);
    forty(links, 0xC0, "\x11\xFF\xFF\x01");
    // The count says 5, but F0 0F 01 has 4 + 4 + 1 = 9 bits set.
    forty(plain, 0xAC, "\x05\xF0\x0F\x01");
    forty(plain, 0xC0, "\x11\xFF\xFF\xFF");
    images.push_back(std::vector<uint8_t>(HOST_D64_40_ERR_SIZE, 0xFF));
    return images;
}

std::vector<std::vector<uint8_t>> SeedPacketSequences()
{
    std::vector<std::vector<uint8_t>> sequences;
    for (int seed = 0; seed < 8; seed++) {
        // FromBytes uses two bytes a choice, so 400 bytes are enough for 200 choices.
        std::vector<uint8_t> bytes(400);
        // The i / 7 keeps the bytes from repeating after 256: with seed 0, byte 0 is 0 and byte
        // 256 is 256 + 36, stored as 36.
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = uint8_t(seed * 53 + i * (2 * seed + 1) + i / 7);
        sequences.push_back(bytes);
    }
    return sequences;
}
