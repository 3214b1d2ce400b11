// Concurrent clients: several client tasks send packets at once, each on
// files of its own, while the test thread swaps disks: the clients' disk goes
// out through an inhibition (which writes what waits) and another disk comes
// in; that one is pulled out of the drive and the first disk pushed back,
// and the handler takes its volume over again. A client whose disk is away
// is told so (device not mounted, or not a DOS disk while inhibited) and
// goes on where it was once the disk is back. One more task holds the DOS
// list lock now and then while it asks the handler something, as a program
// listing volumes would. Every packet is answered, every read is right, and
// at the end the disk holds each client's files.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dos/dosextens.h>
#include <host/client.h>
#include <host/host.h>
#include <proto/dos.h>

#include "d64_image.h"
#include "handler_harness.h"
#include "image_check.h"

namespace {

constexpr int kClients = 4;
constexpr int kRounds = 24;
constexpr int kSwaps = 6;

// What the clients and the test thread share.
struct Shared {
    struct MsgPort *port = nullptr;
    BPTR root = 0; // a lock on the clients' volume: every name is taken relative to it
    std::mutex lock;
    std::condition_variable change;
    unsigned epoch = 0;       // counts the returns of the clients' disk
    unsigned progress = 0;    // packets the clients had answered
    unsigned refused = 0;     // of them refused while the disk was away
    int finished = 0;         // clients done
    bool stop = false;        // for the DOS list task
    std::string errors;
};

struct Client {
    Shared *shared;
    int number;
    // What the client's files hold, at the end.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
};

// While the drive is inhibited every packet is refused with res2 225 and
// its failure value in res1. A file whose disk is away is refused with 218.
bool Refused(bool failed, SIPTR res2)
{
    return failed && (res2 == ERROR_NOT_A_DOS_DISK || res2 == ERROR_DEVICE_NOT_MOUNTED);
}

// One packet; while the disk is away it waits for the disk's return and
// sends the packet again. `failed` tells a refused answer from a good one.
SIPTR Ask(Shared &s, bool (*failed)(SIPTR), LONG type, SIPTR a1, SIPTR a2 = 0, SIPTR a3 = 0, SIPTR a4 = 0,
          SIPTR *res2Out = nullptr)
{
    for (;;) {
        unsigned epoch;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            epoch = s.epoch;
        }
        SIPTR res2 = 0;
        SIPTR res1 = HostDoPacket(s.port, type, a1, a2, a3, a4, &res2);
        {
            std::lock_guard<std::mutex> guard(s.lock);
            s.progress++;
        }
        s.change.notify_all();
        if (!Refused(failed(res1), res2)) {
            if (res2Out)
                *res2Out = res2;
            return res1;
        }
        std::unique_lock<std::mutex> guard(s.lock);
        s.refused++;
        s.change.wait(guard, [&] { return s.epoch != epoch; });
    }
}

bool BoolFailed(SIPTR res1)
{
    return res1 == 0;
}

// Read, write and seek answer -1, but 0 while the drive is inhibited.
bool CountFailed(SIPTR res1)
{
    return res1 <= 0;
}

void Report(Shared &s, const std::string &what)
{
    std::lock_guard<std::mutex> guard(s.lock);
    s.errors += what + "\n";
}

std::vector<uint8_t> Bytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = uint8_t(seed * 31 + i * 7 + i / 253);
    return data;
}

VOID RunClient(APTR data)
{
    Client &c = *static_cast<Client *>(data);
    Shared &s = *c.shared;
    std::string prefix = "c" + std::to_string(c.number) + "f";
    std::vector<uint8_t> held[2];
    for (int round = 0; round < kRounds; round++) {
        int which = round % 2;
        std::string name = prefix + std::to_string(which);
        std::string who = "client " + std::to_string(c.number) + " round " + std::to_string(round) + ": ";
        struct FileHandle *fh = HostAllocFileHandle();
        BSTR bstr = HostAllocBSTR(name.c_str());
        SIPTR res2;
        SIPTR res1 = Ask(s, BoolFailed, ACTION_FINDOUTPUT, SIPTR(MKBADDR(fh)), SIPTR(s.root), SIPTR(bstr), 0, &res2);
        if (res1 != DOSTRUE) {
            Report(s, who + "open for output answers " + std::to_string(res1) + "/" + std::to_string(res2));
            HostFreeBSTR(bstr);
            HostFreeFileHandle(fh);
            return;
        }
        // Written in pieces, then part of it again in the middle.
        std::vector<uint8_t> bytes = Bytes(size_t(200 + (round * 397 + c.number * 131) % 2800), uint32_t(round + c.number * 100));
        for (size_t done = 0; done < bytes.size(); done += 700) {
            ULONG n = ULONG(std::min<size_t>(700, bytes.size() - done));
            if (Ask(s, CountFailed, ACTION_WRITE, fh->fh_Arg1, SIPTR(bytes.data() + done), SIPTR(n)) != SIPTR(n))
                Report(s, who + "a write came short");
        }
        std::vector<uint8_t> patch = Bytes(100, uint32_t(round + 7));
        Ask(s, [](SIPTR r) { return r < 0; }, ACTION_SEEK, fh->fh_Arg1, SIPTR(bytes.size() / 2), OFFSET_BEGINNING);
        Ask(s, CountFailed, ACTION_WRITE, fh->fh_Arg1, SIPTR(patch.data()), SIPTR(patch.size()));
        std::copy(patch.begin(), patch.end(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
        Ask(s, [](SIPTR r) { return r < 0; }, ACTION_SEEK, fh->fh_Arg1, 0, OFFSET_BEGINNING);
        std::vector<uint8_t> back(bytes.size() + 10);
        SIPTR got = Ask(s, CountFailed, ACTION_READ, fh->fh_Arg1, SIPTR(back.data()), SIPTR(back.size()));
        back.resize(got > 0 ? size_t(got) : 0);
        if (back != bytes)
            Report(s, who + "read back " + std::to_string(got) + " bytes unlike the " + std::to_string(bytes.size()) + " written");
        if (Ask(s, BoolFailed, ACTION_END, fh->fh_Arg1) != DOSTRUE)
            Report(s, who + "the close failed");
        HostFreeFileHandle(fh);
        HostFreeBSTR(bstr);
        held[which] = bytes;

        // Every third round the other file goes: renamed, then deleted.
        if (round % 3 == 2) {
            std::string other = prefix + std::to_string(1 - which);
            std::string moved = prefix + "gone";
            BSTR from = HostAllocBSTR(other.c_str());
            BSTR to = HostAllocBSTR(moved.c_str());
            if (Ask(s, BoolFailed, ACTION_RENAME_OBJECT, SIPTR(s.root), SIPTR(from), SIPTR(s.root), SIPTR(to), &res2) != DOSTRUE)
                Report(s, who + "the rename failed with " + std::to_string(res2));
            if (Ask(s, BoolFailed, ACTION_DELETE_OBJECT, SIPTR(s.root), SIPTR(to), 0, 0, &res2) != DOSTRUE)
                Report(s, who + "the delete failed with " + std::to_string(res2));
            HostFreeBSTR(from);
            HostFreeBSTR(to);
            held[1 - which].clear();
            // Deleted slots add up: the client compacts now and then.
            BSTR opt = HostAllocBSTR("$opt");
            SIPTR lock = Ask(s, BoolFailed, ACTION_LOCATE_OBJECT, SIPTR(s.root), SIPTR(opt), SHARED_LOCK);
            if (lock)
                Ask(s, BoolFailed, ACTION_FREE_LOCK, lock);
            HostFreeBSTR(opt);
        }
    }
    for (int which = 0; which < 2; which++)
        c.files.push_back({prefix + std::to_string(which), held[which]});
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.finished++;
    }
    s.change.notify_all();
}

// Holds the DOS list lock while it waits for an answer from the handler,
// which must keep serving while it wants the lock itself.
VOID RunLister(APTR data)
{
    Shared &s = *static_cast<Shared *>(data);
    struct InfoData *info = HostAllocInfoData();
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(s.lock);
            unsigned seen = s.progress;
            s.change.wait(guard, [&] { return s.stop || s.progress >= seen + 20; });
            if (s.stop)
                break;
        }
        LockDosList(LDF_VOLUMES | LDF_READ);
        SIPTR res2;
        if (HostDoPacket(s.port, ACTION_DISK_INFO, SIPTR(MKBADDR(info)), 0, 0, 0, &res2) != DOSTRUE)
            Report(s, "disk info failed under the DOS list lock");
        UnLockDosList(LDF_VOLUMES | LDF_READ);
    }
    HostFreeInfoData(info);
}

TEST(ConcurrentClients, FilesStayRightWhileDisksChange)
{
    struct HostDiskUnit *unit = TestUnit();
    struct HostHandler *handler = StartHandler();
    ASSERT_EQ(handler->hh_Res1, DOSTRUE);
    Quiesce(handler);
    HostMemStats baseline = HandlerMemory(handler);
    D64Image alpha, beta;
    alpha.Format("alpha");
    beta.Format("beta");
    ASSERT_TRUE(HostDiskInsert(unit, alpha.Data().data(), ULONG(alpha.Data().size()), FALSE));
    Quiesce(handler);

    Shared s;
    s.port = HandlerPort(handler);
    SIPTR res2;
    BSTR empty = HostAllocBSTR("");
    s.root = BPTR(HostDoPacket(s.port, ACTION_LOCATE_OBJECT, 0, SIPTR(empty), SHARED_LOCK, 0, &res2));
    HostFreeBSTR(empty);
    ASSERT_NE(s.root, 0);

    std::vector<Client> clients(kClients);
    std::vector<struct Task *> tasks;
    for (int i = 0; i < kClients; i++) {
        clients[size_t(i)] = Client{&s, i, {}};
        tasks.push_back(HostStartTask(("client " + std::to_string(i)).c_str(), TRUE, RunClient, &clients[size_t(i)]));
    }
    struct Task *lister = HostStartTask("lister", TRUE, RunLister, &s);

    auto waitProgress = [&](unsigned packets) {
        std::unique_lock<std::mutex> guard(s.lock);
        unsigned seen = s.progress;
        s.change.wait(guard, [&] { return s.progress >= seen + packets || s.finished == kClients; });
    };
    struct InfoData *info = HostAllocInfoData();
    std::vector<uint8_t> image(HOST_D64_SIZE);
    for (int swap = 0; swap < kSwaps; swap++) {
        waitProgress(60);
        HostClockAdvance(1, 0);
        // Out through an inhibition: what waits is written first.
        ASSERT_EQ(HostDoPacket(s.port, ACTION_INHIBIT, DOSTRUE, 0, 0, 0, &res2), DOSTRUE);
        ASSERT_TRUE(HostDiskReadImage(unit, 0, image.data(), HOST_D64_SIZE));
        HostDiskRemove(unit);
        ASSERT_TRUE(HostDiskInsert(unit, beta.Data().data(), HOST_D64_SIZE, FALSE));
        ASSERT_EQ(HostDoPacket(s.port, ACTION_INHIBIT, DOSFALSE, 0, 0, 0, &res2), DOSTRUE);
        // Meanwhile the other disk is the current volume.
        EXPECT_EQ(HostDoPacket(s.port, ACTION_INFO, 0, SIPTR(MKBADDR(info)), 0, 0, &res2), DOSTRUE);
        EXPECT_EQ(info->id_NumBlocksUsed, 19);
        HostClockAdvance(1, 0);
        // Back by hand: the other disk pulled and the clients' disk pushed in
        // at once, while the handler may still deal with the removal.
        HostDiskRemove(unit);
        ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
        while (HostDoPacket(s.port, ACTION_INFO, SIPTR(s.root), SIPTR(MKBADDR(info)), 0, 0, &res2) != DOSTRUE)
            ASSERT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
        {
            std::lock_guard<std::mutex> guard(s.lock);
            s.epoch++;
        }
        s.change.notify_all();
    }
    for (struct Task *task : tasks)
        HostWaitEnded(task);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.stop = true;
    }
    s.change.notify_all();
    HostWaitEnded(lister);
    HostFreeInfoData(info);
    EXPECT_EQ(s.errors, "");
    EXPECT_GT(s.refused, 0u) << "no client ever met a disk that was away";
    std::printf("%u packets from %d clients, %u of them refused while their disk was away, %d swaps\n", s.progress,
                kClients, s.refused, kSwaps);

    EXPECT_EQ(HostDoPacket(s.port, ACTION_FREE_LOCK, SIPTR(s.root), 0, 0, 0, &res2), DOSTRUE);
    HostClockAdvance(1, 0);
    Quiesce(handler);
    ASSERT_TRUE(HostDiskReadImage(unit, 0, image.data(), HOST_D64_SIZE));
    D64Image disk = D64Image::FromBytes(image);
    EXPECT_EQ(CheckImage(disk), std::vector<std::string>{});
    std::vector<ImageFile> files = ImageFiles(disk);
    size_t expected = 0;
    for (const Client &c : clients)
        for (const auto &[name, bytes] : c.files) {
            if (bytes.empty())
                continue;
            expected++;
            bool found = false;
            for (const ImageFile &f : files)
                found |= f.name == D64Image::HostName(name) && f.data == bytes;
            EXPECT_TRUE(found) << name << " is not on the disk as its client left it";
        }
    EXPECT_EQ(files.size(), expected);
    HostDiskRemove(unit);
    Quiesce(handler);
    EXPECT_EQ(HandlerMemory(handler).hms_LiveBytes, baseline.hms_LiveBytes);
}

} // namespace
