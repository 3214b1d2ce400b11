// The disk device: its refusals, error-table images, injected faults, change
// interrupts, the command log and file-backed disks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <devices/trackdisk.h>
#include <host/host.h>
#include <proto/exec.h>

namespace {

// Drives a disk device through exec I/O requests and compares each result with what the HostDisk
// calls report about the same unit. A fixture opens the unit and keeps one request, which its
// helper fills and sends. The HostDisk calls play the part of the user at the drive: they put
// disks in, take them out, protect them, plant errors and read the bytes behind the device.
// Derived fixtures run tables of cases or add a temporary image file, and fill callbacks stand in
// for the source of an image. The unit's change count ties the tests together, since extended
// commands carry it and a disk going in or out raises it.
constexpr ULONG kBlock = 256;
constexpr const char *kDevice = "test1541.device";

// An image whose every block has bytes of its own, so a misplaced block
// shows; with `table` the 683 error codes follow, all good.
std::vector<UBYTE> Image(bool table = false)
{
    // The vector starts as all ones and the loop below overwrites only the blocks, so the table
    // bytes, where present, keep the value 1, a code that reads accept. Byte i is its block number
    // times 7 plus its place in the block, modulo 256: block 1 starts with 7, block 2 with 14.
    std::vector<UBYTE> image(table ? HOST_D64_ERR_SIZE : HOST_D64_SIZE, 1);
    for (ULONG i = 0; i < HOST_D64_SIZE; i++)
        image[i] = UBYTE(i / kBlock * 7 + i % kBlock);
    return image;
}

// Byte i is the seed plus 13 times i, modulo 256, so seed 9 gives 9, 22, 35. The step is odd, so
// one block holds each byte value once and the next block repeats the same run. Two patterns are
// told apart by their seeds.
std::vector<UBYTE> Pattern(ULONG blocks, UBYTE seed)
{
    std::vector<UBYTE> data(blocks * kBlock);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = UBYTE(seed + i * 13);
    return data;
}

// Owns one open request on unit 0, with its reply port, for the length of a test. Disks are put in
// by the tests themselves, since many of them check the empty drive or how the disk goes in.
class DiskTest : public ::testing::Test {
protected:
    // The order is forced: the unit must exist before OpenDevice can find it, and the request
    // needs a port for its replies. Tests count changes from 0, so they rely on HostDiskAddUnit
    // giving a unit in its starting state. The flags value 5 is arbitrary here and is read back by
    // OpenNeedsAnAddedUnit.
    void SetUp() override
    {
        unit = HostDiskAddUnit(kDevice, 0);
        ASSERT_NE(unit, nullptr);
        port = CreateMsgPort();
        ASSERT_NE(port, nullptr);
        // The size is that of IOExtTD and not of a plain IORequest, because extended commands read
        // iotd_Count, which lies behind the standard fields.
        req = reinterpret_cast<IOExtTD *>(CreateIORequest(port, sizeof(IOExtTD)));
        ASSERT_NE(req, nullptr);
        ASSERT_EQ(OpenDevice(kDevice, 0, Ior(), 5), 0);
    }

    // Undoes SetUp in reverse: the device is closed while its request still exists, and the port
    // goes last because the request names it as its reply port.
    void TearDown() override
    {
        CloseDevice(Ior());
        DeleteIORequest(Ior());
        DeleteMsgPort(port);
    }

    IORequest *Ior() { return reinterpret_cast<IORequest *>(req); }

    // Sets every field a command may look at, because the request is used again and would
    // otherwise carry the offset or count of the command before. DoIO waits for the end, so the
    // error is final on return and Actual() then belongs to this command. The count is stored for
    // plain commands too, which lets a test show that they ignore it.
    BYTE Do(UWORD command, ULONG offset = 0, ULONG length = 0, APTR data = nullptr, ULONG count = 0)
    {
        req->iotd_Req.io_Command = command;
        req->iotd_Req.io_Offset = offset;
        req->iotd_Req.io_Length = length;
        req->iotd_Req.io_Data = data;
        req->iotd_Count = count;
        return DoIO(Ior());
    }

    ULONG Actual() const { return req->iotd_Req.io_Actual; }

    // Reads the disk through the host side and not through a command. It leaves the motor as it
    // was, which NothingMoves relies on when it checks the motor after calling this.
    std::vector<UBYTE> OnDisk(ULONG offset, ULONG length)
    {
        std::vector<UBYTE> bytes(length);
        EXPECT_TRUE(HostDiskReadImage(unit, offset, bytes.data(), length));
        return bytes;
    }

    // Cuts whole blocks out of an image: block 4 with count 2 gives bytes 1024 to 1535. The caller
    // must keep block plus count within the image, as nothing here checks it.
    std::vector<UBYTE> BlocksOf(const std::vector<UBYTE> &image, ULONG block, ULONG count)
    {
        return std::vector<UBYTE>(image.begin() + block * kBlock, image.begin() + (block + count) * kBlock);
    }

    HostDiskUnit *unit = nullptr;
    MsgPort *port = nullptr;
    IOExtTD *req = nullptr;
};

// A name and number that were not added must fail in both ways of asking: the lookup gives null
// and OpenDevice an error. Unit 1 of a known device has a specific error, while for an unknown
// device any nonzero value will do. The second request keeps the fixture's open one out of the
// failed opens.
TEST_F(DiskTest, OpenNeedsAnAddedUnit)
{
    EXPECT_EQ(HostDiskOpenFlags(unit), 5u);
    EXPECT_EQ(HostDiskFindUnit(kDevice, 0), unit);
    EXPECT_EQ(HostDiskFindUnit(kDevice, 1), nullptr);
    IORequest *other = CreateIORequest(port, sizeof(IOExtTD));
    EXPECT_EQ(OpenDevice(kDevice, 1, other, 0), TDERR_BadUnitNum);
    EXPECT_NE(OpenDevice("nosuch.device", 0, other, 0), 0);
    DeleteIORequest(other);
}

// A refused insert must leave no trace, so the change count is still 0 after all the bad sizes.
// The buffer is as long as the largest size tried, so each size given stays within it.
TEST_F(DiskTest, InsertAcceptsOnlyImageSizesAndAnEmptyDrive)
{
    std::vector<UBYTE> image = Image(true);
    const ULONG badSizes[] = {0, 1, HOST_D64_SIZE - 1, HOST_D64_SIZE + 1, HOST_D64_ERR_SIZE - 1};
    for (ULONG size : badSizes)
        EXPECT_FALSE(HostDiskInsert(unit, image.data(), size, FALSE)) << size;
    EXPECT_EQ(HostDiskChangeCount(unit), 0u);
    EXPECT_FALSE(HostDiskPresent(unit));

    EXPECT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
    EXPECT_FALSE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE)); // full
    EXPECT_EQ(HostDiskChangeCount(unit), 1u);
    HostDiskRemove(unit);
    EXPECT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_ERR_SIZE, FALSE));
    // Insert, remove and insert again make 3. The insert refused because the drive was full did
    // not count.
    EXPECT_EQ(HostDiskChangeCount(unit), 3u);
    // Only the blocks are compared: the codes after them are not part of the disk's own 683
    // blocks, so BlocksOf leaves them out.
    EXPECT_EQ(OnDisk(0, HOST_D64_SIZE), BlocksOf(image, 0, HOST_D64_BLOCKS));
}

// A disk of 40 tracks is 768 blocks, with or without its table; the drive
// tells its blocks and reaches every one of them.
TEST_F(DiskTest, FortyTrackImagesAndTheirGeometry)
{
    const struct {
        ULONG size;
        ULONG blocks;
    } cases[] = {{HOST_D64_SIZE, 683}, {HOST_D64_ERR_SIZE, 683}, {HOST_D64_40_SIZE, 768}, {HOST_D64_40_ERR_SIZE, 768}};
    std::vector<UBYTE> buffer(kBlock);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<UBYTE> image(c.size, 1);
        // Marks the first byte of the last block, at 682 * 256 or 767 * 256, so the read below
        // proves that the drive reaches the end of this size and not only that of the smaller one.
        image[(c.blocks - 1) * kBlock] = 0x77;
        ASSERT_TRUE(HostDiskInsert(unit, image.data(), c.size, FALSE));
        struct DriveGeometry geometry;
        // Filled with a value that is neither zero nor a likely answer, so a field the device does
        // not set cannot pass by luck.
        std::memset(&geometry, 0x5A, sizeof geometry);
        EXPECT_EQ(Do(TD_GETGEOMETRY, 0, sizeof geometry, &geometry, 0), 0);
        EXPECT_EQ(geometry.dg_SectorSize, kBlock);
        EXPECT_EQ(geometry.dg_TotalSectors, c.blocks);
        // Tracks of a real disk differ in length, so no particular shape is asked for; the three
        // numbers only have to multiply to the exact block count, 683 or 768.
        EXPECT_EQ(geometry.dg_Cylinders * geometry.dg_Heads * geometry.dg_TrackSectors, c.blocks);
        EXPECT_EQ(Do(CMD_READ, (c.blocks - 1) * kBlock, kBlock, buffer.data(), 0), 0);
        EXPECT_EQ(buffer[0], 0x77);
        // An offset exactly at the end is still accepted as an offset, and it is the length that
        // no longer fits; hence the length error here and not a seek error.
        EXPECT_EQ(Do(CMD_READ, c.blocks * kBlock, kBlock, buffer.data(), 0), IOERR_BADLENGTH);
        HostDiskRemove(unit);
    }
    struct DriveGeometry geometry;
    EXPECT_EQ(Do(TD_GETGEOMETRY, 0, sizeof geometry, &geometry, 0), TDERR_DiskChanged);
    // The last size is a 40-track image followed by a table for only 683 blocks. The table must
    // match the disk it follows, so this is refused like the sizes one byte off.
    for (ULONG size : {HOST_D64_40_SIZE - 1, HOST_D64_40_SIZE + 1, HOST_D64_40_SIZE + 683})
        EXPECT_FALSE(HostDiskInsert(unit, std::vector<UBYTE>(size).data(), size, FALSE)) << size;
}

// Each case: the state of the drive, one command, the error it must give.
// Nothing may move: the buffer of a read and the disk of a write stay as
// they were, and io_Actual stays 0.
enum Drive { kEmpty, kCurrent, kProtected };
// One row of the refusal table. The drive state picks the set-up in NothingMoves, the next fields
// are passed on to Do, and the error is the exact answer expected.
struct Refusal {
    const char *name;
    Drive drive;
    UWORD command;
    ULONG offset, length;
    bool staleCount; // iotd_Count one below the unit's change count
    BYTE error;
};

// GoogleTest calls this to show a parameter in its messages; without it the struct would be
// printed as raw bytes.
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

// Joins the fixture to the row type, so a case starts with its own freshly opened unit and reads
// its row with GetParam().
class DiskRefusal : public DiskTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DiskRefusal, NothingMoves)
{
    const Refusal &c = GetParam();
    std::vector<UBYTE> image = Image();
    if (c.drive != kEmpty) {
        // Inserted twice, so the count is 3 and the stale one 2, not 0.
        ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
        HostDiskRemove(unit);
        ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, c.drive == kProtected));
    }
    // With the count at 3, a stale request carries 2. An empty drive was never filled and has
    // count 0, which is what its rows send, so these fail for want of a disk and not for an old
    // count.
    ULONG count = HostDiskChangeCount(unit) - (c.staleCount ? 1 : 0);
    // Two blocks are enough for the longest transfer in the table. The filler 0xEE lets a read
    // that wrongly moved bytes show up in the comparison with the copy taken here.
    std::vector<UBYTE> buffer(2 * kBlock, 0xEE);
    const std::vector<UBYTE> before = buffer;

    EXPECT_EQ(Do(c.command, c.offset, c.length, buffer.data(), count), c.error);
    EXPECT_EQ(Actual(), 0u);
    EXPECT_EQ(buffer, before);
    // Without a disk there are no bytes to read back, so the disk is compared only when one is in.
    if (c.drive != kEmpty) {
        EXPECT_EQ(OnDisk(0, HOST_D64_SIZE), image);
    }
    // A refused command must not start the motor either; a read that goes through does, as
    // StatusCommandsAndTheLog shows.
    EXPECT_FALSE(HostDiskMotorOn(unit));
}

// The rows near the end of the disk mark the border between the two range errors. An offset of 683
// blocks is still a length error, one of 684 blocks a seek error, and two blocks from block 682
// end at 684 and so fail by length. The names become parts of test names, so they must be unique
// and hold only letters, digits and underscores.
const Refusal kRefusals[] = {
    {"ReadWithoutDisk", kEmpty, CMD_READ, 0, kBlock, false, TDERR_DiskChanged},
    {"ExtReadWithoutDisk", kEmpty, ETD_READ, 0, kBlock, false, TDERR_DiskChanged},
    {"WriteWithoutDisk", kEmpty, CMD_WRITE, 0, kBlock, false, TDERR_DiskChanged},
    {"ProtStatusWithoutDisk", kEmpty, TD_PROTSTATUS, 0, 0, false, TDERR_DiskChanged},
    {"StaleRead", kCurrent, ETD_READ, 0, kBlock, true, TDERR_DiskChanged},
    {"StaleWrite", kCurrent, ETD_WRITE, 0, kBlock, true, TDERR_DiskChanged},
    {"StaleUpdate", kCurrent, ETD_UPDATE, 0, 0, true, TDERR_DiskChanged},
    {"StaleClear", kCurrent, ETD_CLEAR, 0, 0, true, TDERR_DiskChanged},
    {"WriteProtected", kProtected, CMD_WRITE, 0, kBlock, false, TDERR_WriteProt},
    {"ExtWriteProtected", kProtected, ETD_WRITE, 10 * kBlock, 2 * kBlock, false, TDERR_WriteProt},
    {"OffsetInsideBlock", kCurrent, CMD_READ, 100, kBlock, false, TDERR_SeekError},
    {"OffsetPastDisk", kCurrent, ETD_WRITE, HOST_D64_SIZE + kBlock, kBlock, false, TDERR_SeekError},
    {"LengthNotBlocks", kCurrent, CMD_READ, 0, 100, false, IOERR_BADLENGTH},
    {"LengthPastEnd", kCurrent, ETD_READ, 682 * kBlock, 2 * kBlock, false, IOERR_BADLENGTH},
    {"WriteLengthPastEnd", kCurrent, CMD_WRITE, HOST_D64_SIZE, kBlock, false, IOERR_BADLENGTH},
    {"Seek", kCurrent, TD_SEEK, 0, 0, false, IOERR_NOCMD},
    {"Reset", kCurrent, CMD_RESET, 0, 0, false, IOERR_NOCMD},
    {"ExtMotor", kCurrent, ETD_MOTOR, 0, 1, false, IOERR_NOCMD},
};
INSTANTIATE_TEST_SUITE_P(Disk, DiskRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

// The count is a lower limit and not an exact match. With the unit at 3, requests with 3 and 4
// both pass, and a plain command passes with 0 because its count is not looked at. The disk goes
// in twice for the same reason as in NothingMoves: the count is then clearly different from 0.
TEST_F(DiskTest, CurrentOrNewerCountAndPlainCommandsPass)
{
    std::vector<UBYTE> image = Image();
    ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
    HostDiskRemove(unit);
    ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
    ULONG count = HostDiskChangeCount(unit);
    std::vector<UBYTE> buffer(2 * kBlock);

    EXPECT_EQ(Do(ETD_READ, 4 * kBlock, 2 * kBlock, buffer.data(), count), 0);
    EXPECT_EQ(Actual(), 2 * kBlock);
    EXPECT_EQ(buffer, BlocksOf(image, 4, 2));
    EXPECT_EQ(Do(ETD_READ, 682 * kBlock, kBlock, buffer.data(), count + 1), 0);
    EXPECT_EQ(Do(CMD_READ, 0, kBlock, buffer.data(), 0), 0);

    std::vector<UBYTE> data = Pattern(2, 9);
    // Blocks 681 and 682 are the last two, so this write ends exactly at the end of the disk, the
    // longest one that fits from there.
    EXPECT_EQ(Do(ETD_WRITE, 681 * kBlock, 2 * kBlock, data.data(), count), 0);
    EXPECT_EQ(Actual(), 2 * kBlock);
    EXPECT_EQ(OnDisk(681 * kBlock, 2 * kBlock), data);
    EXPECT_EQ(Do(ETD_UPDATE, 0, 0, nullptr, count), 0);
    EXPECT_EQ(Do(ETD_CLEAR, 0, 0, nullptr, count), 0);
}

// Plants one code on each of the blocks from 100 on, so entry i of the list is the code of block
// 100 + i. Codes 0 and 1 read as good, the listed ones have an error of their own, and 6, 8 and 15
// share the general one.
TEST_F(DiskTest, ErrorTableCodesMakeReadsFail)
{
    const struct {
        UBYTE code;
        BYTE error;
    } codes[] = {
        {0, 0}, {1, 0}, {2, TDERR_NoSecHdr}, {3, TDERR_TooFewSecs}, {4, TDERR_BadSecPreamble},
        {5, TDERR_BadSecSum}, {9, TDERR_BadHdrSum}, {11, TDERR_BadSecID}, {6, TDERR_NotSpecified},
        {8, TDERR_NotSpecified}, {15, TDERR_NotSpecified},
    };
    std::vector<UBYTE> image = Image(true);
    const ULONG first = 100;
    for (ULONG i = 0; i < std::size(codes); i++)
        image[HOST_D64_SIZE + first + i] = codes[i].code;
    ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_ERR_SIZE, FALSE));

    // The count sent is 1 because there was a single insert. A failed read of one block must
    // report no bytes and leave the filler in the buffer.
    for (ULONG i = 0; i < std::size(codes); i++) {
        std::vector<UBYTE> buffer(kBlock, 0xEE);
        EXPECT_EQ(Do(ETD_READ, (first + i) * kBlock, kBlock, buffer.data(), 1), codes[i].error) << "code " << int(codes[i].code);
        EXPECT_EQ(Actual(), codes[i].error ? 0 : kBlock);
        EXPECT_EQ(buffer, codes[i].error ? std::vector<UBYTE>(kBlock, 0xEE) : BlocksOf(image, first + i, 1));
    }

    // A read across a bad block moves the blocks before it and stops there.
    std::vector<UBYTE> buffer(4 * kBlock, 0xEE);
    // Blocks 100 and 101 carry codes 0 and 1 and are moved; block 102 carries code 2 and stops the
    // read. So io_Actual is 512 although the command failed, and the second half of the buffer
    // keeps its filler.
    EXPECT_EQ(Do(CMD_READ, first * kBlock, 4 * kBlock, buffer.data()), TDERR_NoSecHdr);
    EXPECT_EQ(Actual(), 2 * kBlock);
    std::vector<UBYTE> expected = BlocksOf(image, first, 2);
    expected.resize(4 * kBlock, 0xEE);
    EXPECT_EQ(buffer, expected);

    // Rewriting the sector makes it good again.
    std::vector<UBYTE> data = Pattern(1, 3);
    EXPECT_EQ(Do(ETD_WRITE, (first + 2) * kBlock, kBlock, data.data(), 1), 0);
    EXPECT_EQ(Do(ETD_READ, (first + 2) * kBlock, kBlock, buffer.data(), 1), 0);
    EXPECT_EQ(std::vector<UBYTE>(buffer.begin(), buffer.begin() + kBlock), data);

    // A plain image gets codes too.
    HostDiskRemove(unit);
    // The same buffer is given with the shorter size, so its codes are outside the image and block
    // 102 would be good on this disk.
    ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
    EXPECT_EQ(Do(CMD_READ, 7 * kBlock, kBlock, buffer.data()), 0);
    // The code is kept by the drive for the disk that is in, so it works on a disk that came
    // without a table.
    HostDiskSetErrorCode(unit, 7, 5);
    EXPECT_EQ(Do(CMD_READ, 7 * kBlock, kBlock, buffer.data()), TDERR_BadSecSum);
}

// An injected fault on block 20: which transfers, how many times, and the
// outcome of each of the attempts that follow (true: fails).
struct Fault {
    const char *name;
    ULONG which;
    LONG times;
    std::vector<bool> fails;
};

void PrintTo(const Fault &c, std::ostream *os) { *os << c.name; }

// Runs one fault row on a fresh unit, so no count is left over from another row.
class DiskFault : public DiskTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(DiskFault, FailsAsOftenAsAsked)
{
    const Fault &c = GetParam();
    std::vector<UBYTE> image = Image();
    ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
    const ULONG block = 20;
    // Set before the transfers on blocks 21 and 19, so that these also prove that a neighbour does
    // not use up one of the counted failures.
    HostDiskFailBlock(unit, block, c.which, c.times);
    // Neighbours are untouched by the fault.
    std::vector<UBYTE> buffer(kBlock);
    EXPECT_EQ(Do(CMD_READ, (block + 1) * kBlock, kBlock, buffer.data()), 0);
    EXPECT_EQ(Do(CMD_WRITE, (block - 1) * kBlock, kBlock, buffer.data()), 0);

    bool write = c.which == HOST_FAULT_WRITE;
    for (size_t attempt = 0; attempt < c.fails.size(); attempt++) {
        // Taken anew on each attempt: after a write that went through, a later failure would have
        // to leave that newer content and not the image's.
        std::vector<UBYTE> before = OnDisk(block * kBlock, kBlock);
        // The seed is the attempt's number, so the data differ from one write to the next and a
        // write that changed nothing cannot pass for one that did.
        std::vector<UBYTE> data = write ? Pattern(1, UBYTE(attempt)) : std::vector<UBYTE>(kBlock, 0xEE);
        BYTE error = Do(write ? ETD_WRITE : ETD_READ, block * kBlock, kBlock, data.data(), 1);
        EXPECT_EQ(error, c.fails[attempt] ? TDERR_NotSpecified : 0) << "attempt " << attempt;
        EXPECT_EQ(Actual(), c.fails[attempt] ? 0 : kBlock);
        // Four outcomes: a failed write leaves the block as it was, a failed read leaves the
        // filler, a good write leaves the new data on the disk and a good read brings the image's
        // block. The check after it looks at the disk for writes and at the buffer for reads.
        std::vector<UBYTE> expected = c.fails[attempt] ? (write ? before : std::vector<UBYTE>(kBlock, 0xEE))
                                                       : (write ? data : BlocksOf(image, block, 1));
        EXPECT_EQ(write ? OnDisk(block * kBlock, kBlock) : data, expected) << "attempt " << attempt;
    }
    // A read fault leaves writes alone and the other way round.
    std::vector<UBYTE> data = Pattern(1, 77);
    // In the rows with HOST_FAULT_ALWAYS the fault is still in force here, so this shows that it
    // is bound to one direction.
    EXPECT_EQ(Do(write ? CMD_READ : CMD_WRITE, block * kBlock, kBlock, data.data()), 0);
    // Clearing ends it.
    HostDiskFailBlock(unit, block, c.which, 0);
    // Zero times takes the fault away, even one set to last for ever; the same direction that
    // failed now passes.
    EXPECT_EQ(Do(write ? CMD_WRITE : CMD_READ, block * kBlock, kBlock, data.data()), 0);
}

// The outcomes list starts with as many failures as were asked for and goes on with at least one
// success, to show that the fault wears off. The rows for HOST_FAULT_ALWAYS have only failures,
// more of them than any counted row.
const Fault kFaults[] = {
    {"ReadOnce", HOST_FAULT_READ, 1, {true, false, false}},
    {"ReadThrice", HOST_FAULT_READ, 3, {true, true, true, false}},
    {"ReadAlways", HOST_FAULT_READ, HOST_FAULT_ALWAYS, {true, true, true, true, true, true}},
    {"WriteOnce", HOST_FAULT_WRITE, 1, {true, false, false}},
    {"WriteTwice", HOST_FAULT_WRITE, 2, {true, true, false}},
    {"WriteAlways", HOST_FAULT_WRITE, HOST_FAULT_ALWAYS, {true, true, true, true, true}},
};
INSTANTIATE_TEST_SUITE_P(Disk, DiskFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

// Writes blocks 30 to 32 with a fault on 31. Block 30 lands and is counted, the command fails at
// 31, and 32 is not tried although it has no fault. A caller may thus trust io_Actual after an
// error to know how much was written.
TEST_F(DiskTest, FaultInsideLongTransferStopsThere)
{
    std::vector<UBYTE> image = Image();
    ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
    HostDiskFailBlock(unit, 31, HOST_FAULT_WRITE, 1);
    std::vector<UBYTE> data = Pattern(3, 5);
    EXPECT_EQ(Do(CMD_WRITE, 30 * kBlock, 3 * kBlock, data.data()), TDERR_NotSpecified);
    EXPECT_EQ(Actual(), kBlock);
    EXPECT_EQ(OnDisk(30 * kBlock, kBlock), std::vector<UBYTE>(data.begin(), data.begin() + kBlock));
    EXPECT_EQ(OnDisk(31 * kBlock, 2 * kBlock), BlocksOf(image, 31, 2));
}

// The change interrupt's code gets no arguments, so it reports to globals.
std::atomic<int> changes{0};
// A plain variable beside an atomic counter: it is written from another thread only in a test that
// joins that thread before reading it.
std::thread::id changeThread;
// Runs on whichever thread made the change, and records that thread so the test can compare it.
VOID CountChange(VOID)
{
    changes++;
    changeThread = std::this_thread::get_id();
}

TEST_F(DiskTest, ChangeInterruptsRunOnEveryChangeUntilRemoved)
{
    Interrupt interrupt = {};
    interrupt.is_Node.ln_Type = NT_INTERRUPT;
    interrupt.is_Code = CountChange;
    // As the handler does: a copy of the open request carries the interrupt.
    IOExtTD changeReq = *req;
    changeReq.iotd_Req.io_Command = TD_ADDCHANGEINT;
    changeReq.iotd_Req.io_Flags = 0;
    changeReq.iotd_Req.io_Data = &interrupt;
    changeReq.iotd_Req.io_Length = sizeof(Interrupt);
    // Sent with SendIO because the request is not answered while the interrupt is installed; DoIO
    // would wait for ever. CheckIO giving null is how the test sees it is still held by the
    // device.
    SendIO(reinterpret_cast<IORequest *>(&changeReq));
    EXPECT_EQ(CheckIO(reinterpret_cast<IORequest *>(&changeReq)), nullptr);
    EXPECT_EQ(HostDiskChangeIntCount(unit), 1u);
    EXPECT_EQ(changes, 0);
    // The log has the request at once, though it is still unanswered, and its flags show that it
    // was not sent as quick I/O.
    HostDiskCommand added;
    ASSERT_TRUE(HostDiskLogEntry(unit, 0, &added));
    EXPECT_EQ(added.hdc_Command, TD_ADDCHANGEINT);
    EXPECT_EQ(added.hdc_Flags, 0); // sent with SendIO

    std::vector<UBYTE> image = Image();
    ULONG count = HostDiskChangeCount(unit);
    // Each step: what it does, and whether it is a change.
    const struct {
        const char *name;
        bool change;
    } steps[] = {{"insert", true}, {"protect", true}, {"protect again", false},
                 {"unprotect", true}, {"remove", true}, {"remove again", false}};
    int expected = 0;
    for (const auto &step : steps) {
        std::string name = step.name;
        // The order of the tests matters. A search anchored at position 0 takes both "protect" and
        // "protect again" but not "unprotect", which has its own branch, and both remove steps
        // fall through to the last one.
        if (name == "insert")
            ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
        else if (name.rfind("protect", 0) == 0)
            HostDiskSetProtected(unit, TRUE);
        else if (name == "unprotect")
            HostDiskSetProtected(unit, FALSE);
        else
            HostDiskRemove(unit);
        if (step.change) {
            expected++;
            count++;
        }
        EXPECT_EQ(changes, expected) << name;
        EXPECT_EQ(HostDiskChangeCount(unit), count) << name;
    }
    // The interrupt has run before the call that caused it returns, and on the caller's thread.
    EXPECT_EQ(changeThread, std::this_thread::get_id());

    // A change from another thread runs the interrupt there.
    std::thread other([&] { HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE); });
    // The id is taken before the join, because a joined std::thread no longer has one to give.
    std::thread::id otherId = other.get_id();
    other.join();
    EXPECT_EQ(changes, expected + 1);
    EXPECT_EQ(changeThread, otherId);
    // Five changes have run the interrupt by now and the request is still held: running the code
    // does not answer it.
    EXPECT_EQ(CheckIO(reinterpret_cast<IORequest *>(&changeReq)), nullptr);

    HostDiskLogClear(unit);
    // The request that installed the interrupt is itself sent back as the removal. The log was
    // cleared just before so that entry 0 is this command.
    changeReq.iotd_Req.io_Command = TD_REMCHANGEINT;
    EXPECT_EQ(DoIO(reinterpret_cast<IORequest *>(&changeReq)), 0);
    EXPECT_EQ(HostDiskChangeIntCount(unit), 0u);
    HostDiskCommand logged;
    ASSERT_TRUE(HostDiskLogEntry(unit, 0, &logged));
    EXPECT_EQ(logged.hdc_Command, TD_REMCHANGEINT);
    EXPECT_EQ(logged.hdc_Error, 0);
    // The interrupt is gone, so the counter stays, while the unit goes on counting: 4 after the
    // steps, 5 for the insert from the thread and 6 for this removal.
    HostDiskRemove(unit);
    EXPECT_EQ(changes, expected + 1);
    EXPECT_EQ(HostDiskChangeCount(unit), count + 2);
    EXPECT_EQ(GetMsg(port), nullptr); // answered once, by the removal
}

// Covers the ways a change-interrupt request ends: refused at once for missing data or missing
// code, answered by a removal sent through another request, or aborted. The interrupt lives on
// this function's stack, so both installations must be gone before it returns.
TEST_F(DiskTest, ChangeInterruptRequestsComeBack)
{
    Interrupt noCode = {};
    EXPECT_EQ(Do(TD_ADDCHANGEINT, 0, sizeof(Interrupt), &noCode), IOERR_BADADDRESS);
    EXPECT_EQ(Do(TD_ADDCHANGEINT, 0, sizeof(Interrupt), nullptr), IOERR_BADADDRESS);
    EXPECT_EQ(HostDiskChangeIntCount(unit), 0u);

    // Removed through another request: the one that installed it is
    // answered, so its sender can free it.
    Interrupt interrupt = {};
    interrupt.is_Code = CountChange;
    // Both requests install the same Interrupt, so the pointer alone does not say which is meant.
    // One removal must take out just one installation, the one made first.
    IOExtTD first = *req, second = *req;
    for (IOExtTD *r : {&first, &second}) {
        r->iotd_Req.io_Command = TD_ADDCHANGEINT;
        r->iotd_Req.io_Data = &interrupt;
        SendIO(reinterpret_cast<IORequest *>(r));
    }
    EXPECT_EQ(HostDiskChangeIntCount(unit), 2u);
    EXPECT_EQ(Do(TD_REMCHANGEINT, 0, sizeof(Interrupt), &interrupt), 0);
    EXPECT_EQ(HostDiskChangeIntCount(unit), 1u);
    EXPECT_EQ(CheckIO(reinterpret_cast<IORequest *>(&first)), reinterpret_cast<IORequest *>(&first));
    EXPECT_EQ(WaitIO(reinterpret_cast<IORequest *>(&first)), 0);

    // And AbortIO takes one out as well.
    EXPECT_EQ(CheckIO(reinterpret_cast<IORequest *>(&second)), nullptr);
    // An abort must do both things, answer the request with IOERR_ABORTED and take the interrupt
    // off the unit's list. WaitIO then takes the reply off the port.
    AbortIO(reinterpret_cast<IORequest *>(&second));
    EXPECT_EQ(WaitIO(reinterpret_cast<IORequest *>(&second)), IOERR_ABORTED);
    EXPECT_EQ(HostDiskChangeIntCount(unit), 0u);
    // The counter is shared by all the tests in the process, so it is compared with its value here
    // and not with 0.
    int before = changes;
    std::vector<UBYTE> image = Image();
    ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
    EXPECT_EQ(changes, before);
}

// Sends one list of commands twice over: first for their direct results, then to compare the log
// entry by entry. The rows depend on their order, because the motor's state is carried from one to
// the next.
TEST_F(DiskTest, StatusCommandsAndTheLog)
{
    std::vector<UBYTE> image = Image();
    ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, TRUE));
    HostDiskLogClear(unit);
    std::vector<UBYTE> buffer(kBlock);

    // The disk is protected and the count is 1. TD_MOTOR answers with the state before it: the
    // read started the motor, so the three motor rows give 1, 1 and 0. The later plain read starts
    // it again, which is why it is on after the loop. The extended read with count 0 is stale and
    // fails.
    const struct {
        UWORD command;
        ULONG offset, length, count;
        BYTE error;
        ULONG actual;
    } steps[] = {
        {TD_CHANGENUM, 0, 0, 0, 0, 1},
        {TD_CHANGESTATE, 0, 0, 0, 0, 0},
        {TD_PROTSTATUS, 0, 0, 0, 0, 1},
        {ETD_CLEAR, 0, 0, 1, 0, 0},
        {ETD_READ, 357 * kBlock, kBlock, 1, 0, kBlock},
        {ETD_WRITE, 357 * kBlock, kBlock, 1, TDERR_WriteProt, 0},
        {ETD_READ, 0, kBlock, 0, TDERR_DiskChanged, 0},
        {TD_MOTOR, 0, 1, 0, 0, 1}, // was on after the read
        {TD_MOTOR, 0, 0, 0, 0, 1},
        {TD_MOTOR, 0, 0, 0, 0, 0},
        {ETD_UPDATE, 0, 0, 1, 0, 0},
        {CMD_READ, 5 * kBlock, kBlock, 7, 0, kBlock}, // its iotd_Count is not looked at
        {CMD_INVALID, 0, 0, 0, IOERR_NOCMD, 0},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(Do(s.command, s.offset, s.length, buffer.data(), s.count), s.error) << s.command;
        EXPECT_EQ(Actual(), s.actual) << s.command;
    }
    EXPECT_TRUE(HostDiskMotorOn(unit));

    // Refused and unknown commands are logged as well, so the log has one entry for each step.
    ASSERT_EQ(HostDiskLogSize(unit), std::size(steps));
    for (ULONG i = 0; i < std::size(steps); i++) {
        HostDiskCommand e;
        ASSERT_TRUE(HostDiskLogEntry(unit, i, &e));
        EXPECT_EQ(e.hdc_Command, steps[i].command) << i;
        EXPECT_EQ(e.hdc_Flags, IOF_QUICK) << i; // as DoIO sends them
        EXPECT_EQ(e.hdc_Error, steps[i].error) << i;
        EXPECT_EQ(e.hdc_Offset, steps[i].offset) << i;
        EXPECT_EQ(e.hdc_Length, steps[i].length) << i;
        // Only extended commands carry a count; the plain ones log 0.
        EXPECT_EQ(e.hdc_Count, (steps[i].command & TDF_EXTCOM) ? steps[i].count : 0u) << i;
        EXPECT_EQ(e.hdc_Actual, steps[i].actual) << i;
    }
    HostDiskCommand none;
    // Entries are numbered from 0, so the index equal to the size is the first one refused.
    EXPECT_FALSE(HostDiskLogEntry(unit, std::size(steps), &none));

    // Without a disk TD_CHANGESTATE gives a nonzero value, and the count goes on from 1 to 2
    // instead of starting over.
    HostDiskRemove(unit);
    EXPECT_EQ(Do(TD_CHANGESTATE), 0);
    EXPECT_EQ(Actual(), 1u);
    EXPECT_EQ(Do(TD_CHANGENUM), 0);
    EXPECT_EQ(Actual(), 2u);
    // Nothing is ever buffered, so there is nothing to lose without a disk.
    EXPECT_EQ(Do(ETD_UPDATE, 0, 0, nullptr, 2), 0);
    EXPECT_EQ(Do(CMD_CLEAR), 0);
}

// Adds a temporary image file, and where needed a folder, to the fixture. A test sets path and
// folder as it creates them; whatever is set at the end is deleted.
class DiskFileTest : public DiskTest {
protected:
    // The file goes before the folder because rmdir takes only an empty one. Anything else a test
    // puts into the folder it must delete itself.
    void TearDown() override
    {
        DiskTest::TearDown();
        if (!path.empty())
            std::remove(path.c_str());
        if (!folder.empty())
            rmdir(folder.c_str());
    }

    void MakeFile(const std::vector<UBYTE> &bytes)
    {
        // mkstemp writes the chosen name over the six X's in place, so afterwards path holds the
        // real name. The file is closed and written anew by WriteImage, which also serves tests
        // that choose their own name.
        path = ::testing::TempDir() + "disk_test_XXXXXX";
        int fd = mkstemp(path.data());
        ASSERT_GE(fd, 0);
        close(fd);
        WriteImage(bytes);
    }

    void WriteImage(const std::vector<UBYTE> &bytes)
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }

    // Tells whether the file was replaced: a new file put under the same name has another inode,
    // while bytes written into the old one leave it the same. Gives 0 if the file cannot be looked
    // up.
    ino_t Inode() const
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // Entries of the image's folder whose name begins as the image's does:
    // the image, and any temporary file a commit left behind.
    size_t FilesBeside() const
    {
        std::filesystem::path image(path);
        size_t n = 0;
        for (const auto &entry : std::filesystem::directory_iterator(image.parent_path())) {
            // The image's name may stand anywhere in the entry's name, so a temporary file with
            // something put before or after it is counted too.
            std::string name = entry.path().filename().string();
            if (name.find(image.filename().string()) != std::string::npos)
                n++;
        }
        return n;
    }

    std::vector<UBYTE> FileBytes()
    {
        // One byte more than the 35-track image with its table, so a file that grew past that
        // would come back longer and fail the comparison. A failed read gives an empty vector.
        std::vector<UBYTE> bytes(HOST_D64_ERR_SIZE + 1);
        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        ssize_t got = read(fd, bytes.data(), bytes.size());
        close(fd);
        bytes.resize(size_t(got < 0 ? 0 : got));
        return bytes;
    }

    std::string path;
    std::string folder;
};

// Follows one image file through its life in the drive, with the image vector kept as what the
// file should hold at each point. Writes change the vector only at the step that is expected to
// commit them.
TEST_F(DiskFileTest, WritesReachTheFileOnlyAsAWholeAtACommit)
{
    std::vector<UBYTE> image = Image(true);
    image[HOST_D64_SIZE + 40] = 5;
    image[HOST_D64_SIZE + 41] = 2;
    MakeFile(image);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(HostDiskInsertFile(unit, path.c_str(), FALSE));
    EXPECT_EQ(HostDiskChangeCount(unit), 1u);
    const ino_t first = Inode();

    std::vector<UBYTE> buffer(kBlock);
    EXPECT_EQ(Do(ETD_READ, 40 * kBlock, kBlock, buffer.data(), 1), TDERR_BadSecSum);
    std::vector<UBYTE> data = Pattern(1, 42);
    EXPECT_EQ(Do(ETD_WRITE, 40 * kBlock, kBlock, data.data(), 1), 0);
    std::vector<UBYTE> patch = Pattern(1, 99);
    // A second change, made on the host side, so the commit below has to carry both kinds.
    ASSERT_TRUE(HostDiskWriteImage(unit, 600 * kBlock, patch.data(), kBlock));
    // Held by the drive: the file is the disk as it was, untouched.
    EXPECT_EQ(FileBytes(), image);
    EXPECT_EQ(Inode(), first);
    EXPECT_EQ(Do(ETD_READ, 40 * kBlock, kBlock, buffer.data(), 1), 0);
    EXPECT_EQ(buffer, data);

    // The update commits: a new file in the old one's place, with its mode,
    // the rewritten sector good in its table, and nothing left beside it.
    EXPECT_EQ(Do(ETD_UPDATE, 0, 0, nullptr, 1), 0);
    // The write to block 40 turned its code from 5 into 1, and that goes to the file with the
    // data. Block 41 keeps its code 2, which is tested after the disk is put in again.
    image[HOST_D64_SIZE + 40] = 1;
    std::copy(data.begin(), data.end(), image.begin() + 40 * kBlock);
    std::copy(patch.begin(), patch.end(), image.begin() + 600 * kBlock);
    EXPECT_EQ(FileBytes(), image);
    // A different inode shows that the file was replaced and not written over, so someone reading
    // it sees either the old disk or the new one.
    EXPECT_NE(Inode(), first);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FilesBeside(), 1u);
    // With nothing new held, an update leaves the file alone.
    const ino_t second = Inode();
    // The unchanged inode proves that no new file was made; with nothing to write, the commit
    // still reports success.
    EXPECT_EQ(Do(CMD_UPDATE), 0);
    EXPECT_TRUE(HostDiskCommit(unit));
    EXPECT_EQ(Inode(), second);

    // HostDiskCommit commits as the update does, and so does the removal.
    HostDiskSetErrorCode(unit, 50, 4);
    EXPECT_TRUE(HostDiskCommit(unit));
    image[HOST_D64_SIZE + 50] = 4;
    EXPECT_EQ(FileBytes(), image);
    EXPECT_EQ(Do(CMD_WRITE, 0, kBlock, patch.data()), 0);
    HostDiskRemove(unit);
    std::copy(patch.begin(), patch.end(), image.begin());
    EXPECT_EQ(FileBytes(), image);

    // In again, protected: the disk is read back from the file, codes included.
    ASSERT_TRUE(HostDiskInsertFile(unit, path.c_str(), TRUE));
    EXPECT_EQ(Do(CMD_READ, 40 * kBlock, kBlock, buffer.data()), 0);
    EXPECT_EQ(buffer, data);
    EXPECT_EQ(Do(CMD_READ, 41 * kBlock, kBlock, buffer.data()), TDERR_NoSecHdr);
    EXPECT_EQ(Do(CMD_WRITE, 40 * kBlock, kBlock, data.data()), TDERR_WriteProt);
    // Taking off the protection is itself a change and raises the count; the plain write after it
    // does not look at the count.
    HostDiskSetProtected(unit, FALSE);
    EXPECT_EQ(Do(CMD_WRITE, 40 * kBlock, kBlock, Pattern(1, 7).data()), 0);
    // The file still has the old bytes at this point, which shows that a disk put in protected and
    // then opened for writing is held by the drive like any other.
    EXPECT_EQ(FileBytes(), image);
    EXPECT_TRUE(HostDiskCommit(unit));
    std::vector<UBYTE> seven = Pattern(1, 7);
    std::copy(seven.begin(), seven.end(), image.begin() + 40 * kBlock);
    EXPECT_EQ(FileBytes(), image);
    HostDiskRemove(unit);
}

TEST_F(DiskFileTest, AFailedCommitLeavesTheFileAndKeepsTheWrites)
{
    std::vector<UBYTE> image = Image();
    folder = ::testing::TempDir() + "disk_test_dir_XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    path = folder + "/disk.d64";
    WriteImage(image);
    // Through a symbolic link the disk is the link's target.
    std::string link = folder + "/link.d64";
    // The link's target is a relative name and is found from the folder the link is in.
    ASSERT_EQ(symlink("disk.d64", link.c_str()), 0);
    ASSERT_TRUE(HostDiskInsertFile(unit, link.c_str(), FALSE));
    std::vector<UBYTE> data = Pattern(1, 3);
    EXPECT_EQ(Do(CMD_WRITE, 5 * kBlock, kBlock, data.data()), 0);

    // A folder where the image was cannot be replaced by it.
    std::string moved = folder + "/moved.d64";
    // Makes the commit fail in a way that works for root as well: the image is moved aside and a
    // folder takes its name, and a file cannot replace a folder.
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_FALSE(HostDiskCommit(unit));
    // Read straight after the commit, before another call can set errno again.
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(Do(CMD_UPDATE), TDERR_NotSpecified);
    // The one entry counted is the folder now bearing the image's name; moved.d64 and link.d64 do
    // not contain that name.
    EXPECT_EQ(FilesBeside(), 1u) << "a temporary file was left behind";
    ASSERT_EQ(rmdir(path.c_str()), 0);
    ASSERT_EQ(rename(moved.c_str(), path.c_str()), 0);
    EXPECT_EQ(FileBytes(), image);

    // The write to block 5 survived two failed commits and reaches the file now that its place is
    // free, with no need to write it again.
    EXPECT_TRUE(HostDiskCommit(unit));
    std::copy(data.begin(), data.end(), image.begin() + 5 * kBlock);
    EXPECT_EQ(FileBytes(), image);
    struct stat st;
    // lstat looks at the link itself. It must still be a link, so the commit replaced the file it
    // points to and not the link.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    HostDiskRemove(unit);
    std::remove(link.c_str());

    // A folder that cannot take a new file makes the disk write-protected.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
        ASSERT_TRUE(HostDiskInsertFile(unit, path.c_str(), FALSE));
        EXPECT_EQ(Do(CMD_WRITE, 5 * kBlock, kBlock, data.data()), TDERR_WriteProt);
        // Nor is it changed behind the handler's back.
        EXPECT_FALSE(HostDiskWriteImage(unit, 5 * kBlock, data.data(), kBlock));
        HostDiskRemove(unit);
        // Write permission is given back so that TearDown can delete the image from the folder.
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    }
}

TEST_F(DiskFileTest, FilesOfOtherSizesAreRefused)
{
    MakeFile(std::vector<UBYTE>(HOST_D64_SIZE - kBlock));
    EXPECT_FALSE(HostDiskInsertFile(unit, path.c_str(), FALSE));
    EXPECT_FALSE(HostDiskInsertFile(unit, (path + ".missing").c_str(), FALSE));
    EXPECT_FALSE(HostDiskInsertFile(unit, ::testing::TempDir().c_str(), FALSE)); // a directory
    EXPECT_FALSE(HostDiskPresent(unit));
    EXPECT_EQ(HostDiskChangeCount(unit), 0u);

    // MakeFile puts a new name into path, and TearDown knows only that one, so the first file has
    // to be deleted here.
    std::remove(path.c_str());
    MakeFile(Image());
    EXPECT_TRUE(HostDiskInsertFile(unit, path.c_str(), FALSE));
    EXPECT_FALSE(HostDiskInsertFile(unit, path.c_str(), FALSE)); // the drive is full
    EXPECT_EQ(HostDiskChangeCount(unit), 1u);
}

// The tally and the log are separate: switching logging off stops the log but not the count of
// writes per block, for plain and extended writes alike. A failed write raises hdw_Failed and
// leaves its block's count alone, so block 20 must not show up among the written ones.
TEST_F(DiskTest, WriteTallyIsKeptWithTheLogOff)
{
    std::vector<UBYTE> image = Image();
    ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
    struct HostDiskWriteTally before;
    HostDiskGetWriteTally(unit, &before);
    HostDiskSetLogging(unit, FALSE);
    HostDiskLogClear(unit);
    std::vector<UBYTE> buffer(2 * kBlock, 0x11);
    ULONG count = HostDiskChangeCount(unit);
    EXPECT_EQ(Do(ETD_WRITE, 10 * kBlock, 2 * kBlock, buffer.data(), count), 0);
    HostDiskFailBlock(unit, 20, HOST_FAULT_WRITE, 1);
    EXPECT_NE(Do(ETD_WRITE, 20 * kBlock, kBlock, buffer.data(), count), 0);
    EXPECT_EQ(Do(CMD_WRITE, 30 * kBlock, kBlock, buffer.data()), 0);
    EXPECT_EQ(HostDiskLogSize(unit), 0u) << "nothing logged while logging is off";

    struct HostDiskWriteTally after;
    HostDiskGetWriteTally(unit, &after);
    EXPECT_EQ(after.hdw_Failed, before.hdw_Failed + 1);
    for (ULONG b = 0; b < HOST_D64_BLOCKS; b++)
        EXPECT_EQ(after.hdw_Written[b], b == 10 || b == 11 || b == 30 ? 1 : before.hdw_Written[b]) << b;

    // Only the command sent after logging is back on is found; those made meanwhile are not added
    // later.
    HostDiskSetLogging(unit, TRUE);
    EXPECT_EQ(Do(TD_CHANGENUM), 0);
    EXPECT_EQ(HostDiskLogSize(unit), 1u);
}

} // namespace

namespace {

// The source an image is filled from, with a record of the calls made. A lazy disk calls back long
// after it went in, so this object must outlive its stay in the drive.
struct FillState {
    std::vector<UBYTE> image;
    std::vector<std::pair<ULONG, ULONG>> parts; // offset, length of each call
    bool fail = false;
    ULONG failAt = ~ULONG(0); // a call that would give this byte fails
};

BOOL FillFromState(UBYTE *buffer, ULONG offset, ULONG length, APTR user)
{
    auto *state = static_cast<FillState *>(user);
    // Recorded before the failure check, so failed calls are in the list too; a test that counts
    // from a later point clears it first.
    state->parts.push_back({offset, length});
    // The distance is taken only when failAt is not before the part, so the subtraction cannot
    // wrap. With failAt at 49157, the part from 49152 has distance 5 and fails, while the one from
    // 32768 has distance 16389, beyond its 16384 bytes, and passes. The default, the largest
    // value, lies in no part used here.
    if (state->fail || (offset <= state->failAt && state->failAt - offset < length))
        return FALSE;
    std::memcpy(buffer, state->image.data() + offset, length);
    return TRUE;
}

// The image as the drive lends it: blocks, then the table if any.
BOOL CopyLent(const UBYTE *blocks, ULONG size, const UBYTE *table, ULONG tableSize, APTR user)
{
    auto *out = static_cast<std::vector<UBYTE> *>(user);
    // Replaces whatever the vector held, so one vector can serve for several loans.
    out->assign(blocks, blocks + size);
    if (table == nullptr && tableSize != 0)
        return FALSE;
    out->insert(out->end(), table, table + tableSize);
    return TRUE;
}

} // namespace

// The drive's storage is filled in place, part by part; a fill that fails
// leaves the drive empty, and the disk lent afterwards is the one filled,
// its table with a rewritten bad block made good.
TEST_F(DiskTest, InsertFilledAndTheImageLent)
{
    FillState state;
    state.image = Image(true);
    state.image[HOST_D64_SIZE + 40] = 5;
    state.fail = true;
    EXPECT_FALSE(HostDiskInsertFilled(unit, HOST_D64_ERR_SIZE, FALSE, FillFromState, &state));
    EXPECT_FALSE(HostDiskPresent(unit));
    EXPECT_EQ(HostDiskChangeCount(unit), 0u);
    std::vector<UBYTE> lent;
    EXPECT_FALSE(HostDiskUseImage(unit, CopyLent, &lent)) << "no disk to lend";
    // A size that is no image size is refused as well, one byte more than the blocks being such a
    // size.
    EXPECT_FALSE(HostDiskInsertFilled(unit, HOST_D64_SIZE + 1, FALSE, FillFromState, &state));

    state.fail = false;
    state.parts.clear();
    ASSERT_TRUE(HostDiskInsertFilled(unit, HOST_D64_ERR_SIZE, FALSE, FillFromState, &state));
    // Two calls, the blocks in one piece and then the table: offset 0 with 174848 bytes, then
    // offset 174848 with 683.
    EXPECT_EQ(state.parts, (std::vector<std::pair<ULONG, ULONG>>{{0, HOST_D64_SIZE}, {HOST_D64_SIZE, HOST_D64_BLOCKS}}));
    EXPECT_EQ(HostDiskChangeCount(unit), 1u);
    ASSERT_TRUE(HostDiskUseImage(unit, CopyLent, &lent));
    EXPECT_EQ(lent, state.image);

    std::vector<UBYTE> buffer(kBlock);
    EXPECT_EQ(Do(CMD_READ, 40 * kBlock, kBlock, buffer.data()), TDERR_BadSecSum);
    std::vector<UBYTE> data = Pattern(1, 9);
    EXPECT_EQ(Do(CMD_WRITE, 40 * kBlock, kBlock, data.data()), 0);
    ASSERT_TRUE(HostDiskUseImage(unit, CopyLent, &lent));
    std::vector<UBYTE> expected = state.image;
    std::copy(data.begin(), data.end(), expected.begin() + 40 * kBlock);
    expected[HOST_D64_SIZE + 40] = 1;
    EXPECT_EQ(lent, expected);

    // A disk without a table lends none, even once codes are set on it.
    HostDiskRemove(unit);
    // Cuts the table off the source, so the comparison at the end holds only if nothing is lent
    // after the blocks, despite the code set on block 7.
    state.image.resize(HOST_D64_SIZE);
    ASSERT_TRUE(HostDiskInsertFilled(unit, HOST_D64_SIZE, FALSE, FillFromState, &state));
    HostDiskSetErrorCode(unit, 7, 5);
    ASSERT_TRUE(HostDiskUseImage(unit, CopyLent, &lent));
    EXPECT_EQ(lent, state.image);
}

constexpr ULONG kChunk = 16384;
// A chunk is 64 blocks. The 683 blocks make ten full chunks and one of 43 blocks, or 11008 bytes;
// 768 blocks make exactly twelve.
constexpr ULONG kChunkBlocks = kChunk / kBlock;

using Parts = std::vector<std::pair<ULONG, ULONG>>;

// A lazy disk is filled chunk by chunk where it is read, in whatever order,
// each chunk once (the last of a 35-track disk is shorter), the table at
// once; what is lent afterwards is filled in one call for what is left.
TEST_F(DiskTest, LazyFillGivesTheFileBytesInEveryChunk)
{
    struct Case {
        ULONG size, blocks;
        bool table;
    };
    for (Case c : {Case{HOST_D64_SIZE, HOST_D64_BLOCKS, false}, Case{HOST_D64_40_ERR_SIZE, HOST_D64_40_BLOCKS, true}}) {
        SCOPED_TRACE(c.size);
        ULONG diskSize = c.blocks * kBlock;
        FillState state;
        state.image.resize(c.size, 1);
        for (ULONG i = 0; i < diskSize; i++)
            state.image[i] = UBYTE(i / kBlock * 7 + i % kBlock);
        // Block 700 exists only on the 40-track disk, so this also proves that the longer table is
        // read to its end.
        if (c.table)
            state.image[diskSize + 700] = 5;
        ASSERT_TRUE(HostDiskInsertLazy(unit, c.size, FALSE, FillFromState, &state));
        // The table must be known before any block is read, so it is asked for at the insert, and
        // no block is.
        EXPECT_EQ(state.parts, c.table ? Parts(1, {diskSize, c.blocks}) : Parts());
        state.parts.clear();

        // Every block but those of chunk 1, from the last down.
        std::vector<UBYTE> buffer(kBlock);
        // Going down makes the chunks come in reverse, so a drive that fills from the start would
        // give another list. The test before the decrement ends the loop at block 0 although the
        // counter is unsigned.
        for (ULONG block = c.blocks; block-- > 0;) {
            if (block / kChunkBlocks == 1)
                continue;
            BYTE error = Do(CMD_READ, block * kBlock, kBlock, buffer.data());
            if (block == 700 && c.table) {
                EXPECT_EQ(error, TDERR_BadSecSum);
                continue;
            }
            ASSERT_EQ(error, 0) << block;
            ASSERT_TRUE(std::equal(buffer.begin(), buffer.end(), state.image.begin() + block * kBlock)) << block;
        }
        Parts expected;
        // Builds the calls expected from the loop above: from 163840 or 180224 down to 0 in steps
        // of 16384, leaving out chunk 1. The break at 0 comes before the subtraction, which would
        // wrap.
        for (ULONG at = (c.blocks - 1) / kChunkBlocks * kChunk;; at -= kChunk) {
            if (at != kChunk)
                expected.push_back({at, std::min(kChunk, diskSize - at)});
            if (at == 0)
                break;
        }
        EXPECT_EQ(state.parts, expected);
        state.parts.clear();

        std::vector<UBYTE> lent;
        ASSERT_TRUE(HostDiskUseImage(unit, CopyLent, &lent));
        EXPECT_EQ(lent, state.image);
        // Only chunk 1 was missing, so lending the image asks for that one alone.
        EXPECT_EQ(state.parts, (Parts{{kChunk, kChunk}}));
        ASSERT_TRUE(HostDiskUseImage(unit, CopyLent, &lent));
        EXPECT_EQ(state.parts.size(), 1u) << "filled whole, nothing is filled again";
        HostDiskRemove(unit);
    }
}

// A chunk that cannot be filled fails only what needs it, like a bad block,
// and is filled once it can be.
TEST_F(DiskTest, LazyFillThatFailsIsTriedAgain)
{
    FillState state;
    state.image = Image();
    // Byte 5 of chunk 3 lies in block 192, but the read below is of block 193. It fails too,
    // because a chunk is filled whole or not at all.
    state.failAt = 3 * kChunk + 5;
    ASSERT_TRUE(HostDiskInsertLazy(unit, HOST_D64_SIZE, FALSE, FillFromState, &state));
    ULONG bad = 3 * kChunkBlocks + 1, good = 2 * kChunkBlocks + 3;
    std::vector<UBYTE> buffer(4 * kBlock);
    EXPECT_EQ(Do(CMD_READ, bad * kBlock, kBlock, buffer.data()), TDERR_NotSpecified);
    EXPECT_EQ(Do(CMD_READ, good * kBlock, kBlock, buffer.data()), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + kBlock, state.image.begin() + good * kBlock));
    // A transfer across into the chunk moves what comes before it.
    EXPECT_EQ(Do(CMD_READ, (3 * kChunkBlocks - 2) * kBlock, 4 * kBlock, buffer.data()), TDERR_NotSpecified);
    EXPECT_EQ(Actual(), 2 * kBlock);
    std::vector<UBYTE> data = Pattern(1, 4);
    // Even a write of a whole block needs its chunk filled first, so it fails here, as do the
    // host-side read, write and loan. None of them altered the disk, so it still counts as
    // unchanged.
    EXPECT_EQ(Do(CMD_WRITE, bad * kBlock, kBlock, data.data()), TDERR_NotSpecified);
    EXPECT_FALSE(HostDiskReadImage(unit, bad * kBlock, buffer.data(), kBlock));
    EXPECT_FALSE(HostDiskWriteImage(unit, bad * kBlock, data.data(), kBlock));
    std::vector<UBYTE> lent;
    EXPECT_FALSE(HostDiskUseImage(unit, CopyLent, &lent));
    EXPECT_FALSE(HostDiskChanged(unit));

    // The source works again. The failure was not remembered, so the next read asks once more and
    // succeeds.
    state.failAt = ~ULONG(0);
    EXPECT_EQ(Do(CMD_READ, bad * kBlock, kBlock, buffer.data()), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + kBlock, state.image.begin() + bad * kBlock));
    EXPECT_EQ(Do(CMD_WRITE, bad * kBlock, kBlock, data.data()), 0);
    ASSERT_TRUE(HostDiskUseImage(unit, CopyLent, &lent));
    std::vector<UBYTE> expected = state.image;
    std::copy(data.begin(), data.end(), expected.begin() + bad * kBlock);
    EXPECT_EQ(lent, expected);
    HostDiskRemove(unit);
}

// Writes to a lazy disk keep the rest of the file's bytes and are told as
// changes; a disk that left the drive is never filled again, and the next
// one is filled from its own source.
TEST_F(DiskTest, LazyDiskWrittenChangedAndRemoved)
{
    FillState state;
    state.image = Image();
    ASSERT_TRUE(HostDiskInsertLazy(unit, HOST_D64_SIZE, FALSE, FillFromState, &state));
    const UBYTE part[3] = {0xDE, 0xAD, 0x00};
    // Byte 81930, ten bytes into block 320 at the start of chunk 5. The write of three bytes has
    // to bring in the chunk around it, or the rest of the block would be lost.
    ULONG at = 5 * kChunk + 10;
    ASSERT_TRUE(HostDiskWriteImage(unit, at, part, sizeof part));
    std::vector<UBYTE> block(kBlock);
    ASSERT_TRUE(HostDiskReadImage(unit, at - 10, block.data(), kBlock));
    std::vector<UBYTE> expected(state.image.begin() + (at - 10), state.image.begin() + (at - 10) + kBlock);
    std::copy(part, part + sizeof part, expected.begin() + 10);
    EXPECT_EQ(block, expected);
    EXPECT_TRUE(HostDiskChanged(unit));
    // Puts the three bytes back. The disk then equals the one that went in, and it is the content
    // that decides, not that a write took place.
    ASSERT_TRUE(HostDiskWriteImage(unit, at, state.image.data() + at, sizeof part));
    EXPECT_FALSE(HostDiskChanged(unit));
    std::vector<UBYTE> data = Pattern(1, 8);
    EXPECT_EQ(Do(CMD_WRITE, 9 * kBlock, kBlock, data.data()), 0);
    EXPECT_TRUE(HostDiskChanged(unit));
    // Two calls in all: chunk 5 for the small writes and chunk 0 for block 9. Neither is asked for
    // a second time.
    EXPECT_EQ(state.parts, (Parts{{5 * kChunk, kChunk}, {0, kChunk}}));

    HostDiskRemove(unit);
    size_t calls = state.parts.size();
    std::vector<UBYTE> buffer(kBlock);
    // Chunk 10 was never filled, so a drive that still held on to the old source would call it
    // here.
    EXPECT_EQ(Do(CMD_READ, 10 * kChunk, kBlock, buffer.data()), TDERR_DiskChanged);
    EXPECT_FALSE(HostDiskReadImage(unit, kChunk, buffer.data(), kBlock));
    EXPECT_EQ(state.parts.size(), calls);

    FillState other;
    other.image = Image();
    // Reversed, so that bytes from the first disk or its source cannot be taken for those of the
    // second.
    std::reverse(other.image.begin(), other.image.end());
    ASSERT_TRUE(HostDiskInsertLazy(unit, HOST_D64_SIZE, FALSE, FillFromState, &other));
    EXPECT_EQ(Do(CMD_READ, 9 * kBlock, kBlock, buffer.data()), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), other.image.begin() + 9 * kBlock));
    EXPECT_EQ(state.parts.size(), calls);
    HostDiskRemove(unit);
}

// Whether the disk is still the one that went in, whatever was written to
// it and back. Block 3 holds bytes of its own, block 4 zeros, block 5 0xAA.
class DiskChange;
using Img = const std::vector<UBYTE> &;
// One row: whether the image has a table, what is done to the disk, and whether it should count as
// changed. The action gets the fixture for commands, the unit for host calls and the image as it
// went in.
struct Change {
    const char *name;
    bool table;
    std::function<void(DiskChange &, HostDiskUnit *, Img)> act;
    bool changed;
};

void PrintTo(const Change &c, std::ostream *os) { *os << c.name; }

// Do is protected in DiskTest, and the actions in the table are lambdas outside the class, so
// these public calls pass it on in units of blocks.
class DiskChange : public DiskTest, public ::testing::WithParamInterface<Change> {
public:
    BYTE Move(UWORD command, ULONG block, ULONG blocks, UBYTE *data) { return Do(command, block * kBlock, blocks * kBlock, data); }
    BYTE Write(ULONG block, std::vector<UBYTE> bytes) { return Move(CMD_WRITE, block, 1, bytes.data()); }
};

std::vector<UBYTE> Filled(UBYTE value) { return std::vector<UBYTE>(kBlock, value); }
std::vector<UBYTE> Own(const std::vector<UBYTE> &image, ULONG block)
{
    return std::vector<UBYTE>(image.begin() + block * kBlock, image.begin() + (block + 1) * kBlock);
}

// The changed state must be judged against the disk at its insert, so it is false right after one,
// false for an empty drive and false again for the next disk, whatever the action did.
TEST_P(DiskChange, TellsTheDiskFromTheOneThatWentIn)
{
    std::vector<UBYTE> image = Image(GetParam().table);
    // Block 4 covers bytes 1024 to 1279. Blocks of one repeated value are tested apart from block
    // 3, whose bytes differ.
    std::fill(image.begin() + 4 * kBlock, image.begin() + 5 * kBlock, 0);
    std::fill(image.begin() + 5 * kBlock, image.begin() + 6 * kBlock, 0xAA);
    // Gives block 3 a bad code, which the rows with a table use to set a changed code against
    // unchanged bytes.
    if (GetParam().table)
        image[HOST_D64_SIZE + 3] = 5;
    ASSERT_TRUE(HostDiskInsert(unit, image.data(), ULONG(image.size()), FALSE));
    EXPECT_FALSE(HostDiskChanged(unit));
    GetParam().act(*this, unit, image);
    EXPECT_EQ(HostDiskChanged(unit), GetParam().changed ? TRUE : FALSE);
    // The next disk starts unchanged.
    HostDiskRemove(unit);
    EXPECT_FALSE(HostDiskChanged(unit)) << "no disk";
    ASSERT_TRUE(HostDiskInsert(unit, image.data(), ULONG(image.size()), FALSE));
    EXPECT_FALSE(HostDiskChanged(unit));
}

// The bytes and the table both count. Rewriting bad block 3 with its own bytes is a change, since
// its code goes from 5 to 1, while the same done to good block 9 is none. A code set on a disk
// without a table changes nothing that would be stored, so that disk stays unchanged.
const Change kChanges[] = {
    {"NothingWritten", false, [](DiskChange &, HostDiskUnit *, Img) {}, false},
    {"ReadsOnly", false, [](DiskChange &d, HostDiskUnit *, Img) {
         std::vector<UBYTE> b(8 * kBlock);
         d.Move(CMD_READ, 0, 8, b.data());
     }, false},
    {"OwnBytesRewritten", false, [](DiskChange &d, HostDiskUnit *, Img i) {
         d.Write(3, Own(i, 3));
         d.Write(4, Filled(0));
     }, false},
    {"ABlockChanged", false, [](DiskChange &d, HostDiskUnit *, Img) { d.Write(3, Filled(0)); }, true},
    {"ABlockChangedAndBack", false, [](DiskChange &d, HostDiskUnit *, Img i) {
                  // Two different contents before the original returns, so the comparison must be
                  // with the disk as inserted and not with the content just before.
                  d.Write(3, Filled(7));
         d.Write(3, Pattern(1, 1));
         d.Write(3, Own(i, 3));
     }, false},
    {"AZeroBlockFilled", false, [](DiskChange &d, HostDiskUnit *, Img) { d.Write(4, Pattern(1, 2)); }, true},
    {"AZeroBlockFilledAndCleared", false, [](DiskChange &d, HostDiskUnit *, Img) {
                  d.Write(4, Pattern(1, 2));
         d.Write(4, Filled(0));
     }, false},
    {"AUniformBlockGivenAnotherValue", false, [](DiskChange &d, HostDiskUnit *, Img) { d.Write(5, Filled(0xAB)); }, true},
    {"OneByteOfALongWrite", false, [](DiskChange &d, HostDiskUnit *, Img i) {
         std::vector<UBYTE> blocks(i.begin() + 100 * kBlock, i.begin() + 140 * kBlock);
         // Flips one bit in the last byte of block 139, the end of a write of 40 blocks; all the
         // other bytes are the disk's own.
         blocks[39 * kBlock + 255] ^= 1;
         d.Move(CMD_WRITE, 100, 40, blocks.data());
     }, true},
    {"AWriteThatFailsPartway", false, [](DiskChange &d, HostDiskUnit *u, Img) {
         // Blocks 10 and 11 are written before 12 fails, so the command's error does not mean that
         // the disk is as it was.
         HostDiskFailBlock(u, 12, HOST_FAULT_WRITE, 1);
         std::vector<UBYTE> blocks = Pattern(4, 5);
         EXPECT_NE(d.Move(CMD_WRITE, 10, 4, blocks.data()), 0);
     }, true},
    {"BehindTheHandlersBack", false, [](DiskChange &, HostDiskUnit *u, Img) {
         UBYTE byte = 0x55;
         HostDiskWriteImage(u, 6 * kBlock + 255, &byte, 1);
     }, true},
    {"BehindTheBackAndBack", false, [](DiskChange &, HostDiskUnit *u, Img i) {
         // The 256 bytes start in the middle of block 6 and end in the middle of block 7, so both
         // blocks change and both have to be recognised when they are restored.
         std::vector<UBYTE> other = Pattern(2, 4);
         HostDiskWriteImage(u, 6 * kBlock + 128, other.data(), kBlock);
         HostDiskWriteImage(u, 6 * kBlock + 128, i.data() + 6 * kBlock + 128, kBlock);
     }, false},
    {"ABadBlockRewrittenAsItWas", true, [](DiskChange &d, HostDiskUnit *, Img i) { d.Write(3, Own(i, 3)); }, true},
    {"AGoodBlockRewrittenAsItWas", true, [](DiskChange &d, HostDiskUnit *, Img i) { d.Write(9, Own(i, 9)); }, false},
    {"ACodeSet", true, [](DiskChange &, HostDiskUnit *u, Img) { HostDiskSetErrorCode(u, 20, 4); }, true},
    {"ACodeSetOnADiskWithoutATable", false, [](DiskChange &, HostDiskUnit *u, Img) { HostDiskSetErrorCode(u, 20, 4); }, false},
};

INSTANTIATE_TEST_SUITE_P(Disk, DiskChange, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change> &info) { return std::string(info.param.name); });
