// Faults of the n-th read or write of a disk unit, whatever the block.
#include <gtest/gtest.h>

#include <vector>

#include <devices/trackdisk.h>
#include <host/host.h>
#include <proto/exec.h>

namespace {

// Turns block numbers into the byte offsets and lengths that requests carry: block 40 starts at
// byte 10240.
constexpr ULONG kBlock = 256;

// Each test starts with its own unit, an inserted disk and a single open request. That one request
// is reused for every transfer, so its fields describe only the latest one.
class TransferFault : public ::testing::Test {
protected:
    void SetUp() override
    {
        unit = HostDiskAddUnit("nthfault.device", 0);
        port = CreateMsgPort();
        req = reinterpret_cast<IOExtTD *>(CreateIORequest(port, sizeof(IOExtTD)));
        ASSERT_NE(req, nullptr);
        ASSERT_EQ(OpenDevice("nthfault.device", 0, Ior(), 0), 0);
        std::vector<UBYTE> image(HOST_D64_SIZE);
        // Adding the block number shifts the pattern from block to block: block 0 starts with 0,
        // 1, 2 and block 40 with 40, 41, 42.
        for (ULONG i = 0; i < HOST_D64_SIZE; i++)
            image[i] = UBYTE(i / kBlock + i);
        ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
    }

    void TearDown() override
    {
        // The device is closed through the request, so the request goes after it and its reply
        // port last.
        CloseDevice(Ior());
        DeleteIORequest(Ior());
        DeleteMsgPort(port);
    }

    IORequest *Ior() { return reinterpret_cast<IORequest *>(req); }

    // Runs one transfer to its end and returns its error, 0 for success. `blocks` may be at most
    // 4, the size of `buffer`.
    BYTE Do(UWORD command, ULONG block, ULONG blocks = 1)
    {
        req->iotd_Req.io_Command = command;
        req->iotd_Req.io_Offset = block * kBlock;
        req->iotd_Req.io_Length = blocks * kBlock;
        req->iotd_Req.io_Data = buffer.data();
        // ETD commands are refused when this count is older than the disk in the drive, so it is
        // refreshed for each transfer.
        req->iotd_Count = HostDiskChangeCount(unit);
        return DoIO(Ior());
    }

    // Which of `n` reads (or writes) of blocks 0, 7, 14, ... fail.
    std::vector<bool> Outcomes(UWORD command, int n)
    {
        std::vector<bool> failed;
        // Stepping by 7 touches a different block each time, so a fault tied to a block number
        // would show. The remainder keeps the block within 0 to 682.
        for (int i = 0; i < n; i++)
            failed.push_back(Do(command, ULONG(i) * 7 % 683) != 0);
        return failed;
    }

    struct HostDiskUnit *unit = nullptr;
    struct MsgPort *port = nullptr;
    IOExtTD *req = nullptr;
    std::vector<UBYTE> buffer = std::vector<UBYTE>(4 * kBlock);
};

TEST_F(TransferFault, FailsTheNthOfItsKindWhateverTheBlock)
{
    // The last two arguments are how many transfers pass first and how many then fail: with 2 and
    // 1, only the third read fails.
    HostDiskFailTransfer(unit, HOST_FAULT_READ, 2, 1);
    EXPECT_EQ(Outcomes(ETD_WRITE, 4), std::vector<bool>(4, false)); // writes do not count
    EXPECT_EQ(Outcomes(ETD_READ, 5), (std::vector<bool>{false, false, true, false, false}));

    HostDiskFailTransfer(unit, HOST_FAULT_WRITE, 0, 2);
    EXPECT_EQ(Outcomes(CMD_WRITE, 4), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(Outcomes(CMD_READ, 2), std::vector<bool>(2, false));

    // Each kind keeps its own count: the first write below still passes although three reads went
    // before it.
    HostDiskFailTransfer(unit, HOST_FAULT_READ | HOST_FAULT_WRITE, 1, HOST_FAULT_ALWAYS);
    EXPECT_EQ(Outcomes(ETD_READ, 3), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(Outcomes(ETD_WRITE, 3), (std::vector<bool>{false, true, true}));
    // A fault count of 0 ends the lasting fault set above.
    HostDiskFailTransfer(unit, HOST_FAULT_READ | HOST_FAULT_WRITE, 0, 0);
    EXPECT_EQ(Outcomes(ETD_READ, 2), std::vector<bool>(2, false));
    EXPECT_EQ(Outcomes(ETD_WRITE, 2), std::vector<bool>(2, false));
}

TEST_F(TransferFault, FailedWriteLeavesTheDiskAndLogsTheError)
{
    // Block 40 starts with 40, 41, 42, so the 0x5A fill would show up in the comparison if any of
    // it reached the disk.
    std::vector<UBYTE> before(2 * kBlock);
    ASSERT_TRUE(HostDiskReadImage(unit, 40 * kBlock, before.data(), 2 * kBlock));
    HostDiskFailTransfer(unit, HOST_FAULT_WRITE, 0, 1);
    // Makes the failing write below entry 0 of the log.
    HostDiskLogClear(unit);
    // A long transfer is one write: it fails as a whole, at its first block.
    std::fill(buffer.begin(), buffer.end(), 0x5A);
    EXPECT_EQ(Do(ETD_WRITE, 40, 2), TDERR_NotSpecified);
    EXPECT_EQ(req->iotd_Req.io_Actual, 0u);
    std::vector<UBYTE> after(2 * kBlock);
    ASSERT_TRUE(HostDiskReadImage(unit, 40 * kBlock, after.data(), 2 * kBlock));
    EXPECT_EQ(after, before);
    struct HostDiskCommand entry;
    ASSERT_TRUE(HostDiskLogEntry(unit, 0, &entry));
    EXPECT_EQ(entry.hdc_Error, TDERR_NotSpecified);
    EXPECT_EQ(entry.hdc_Offset, 40 * kBlock);
    // The failed two-block write used up the single fault, so the same transfer now goes through.
    EXPECT_EQ(Do(ETD_WRITE, 40, 2), 0);
}

TEST_F(TransferFault, RefusedCommandsDoNotCount)
{
    HostDiskFailTransfer(unit, HOST_FAULT_READ, 0, 1);
    // Filled in by hand because Do() would put in the current change count.
    req->iotd_Req.io_Command = ETD_READ;
    req->iotd_Req.io_Offset = 0;
    req->iotd_Req.io_Length = kBlock;
    req->iotd_Req.io_Data = buffer.data();
    req->iotd_Count = HostDiskChangeCount(unit) - 1; // meant for the disk before
    EXPECT_EQ(DoIO(Ior()), TDERR_DiskChanged);
    EXPECT_EQ(Do(ETD_READ, 0, 0), 0); // moves nothing
    // The first read fails, which shows that neither the refused read nor the empty one used up
    // the fault.
    EXPECT_EQ(Outcomes(ETD_READ, 2), (std::vector<bool>{true, false}));
}

TEST(SignalAllocations, CountsEveryCallRefusedOrNot)
{
    struct Task *me = FindTask(NULL);
    // The task may have allocated signals earlier, so only the difference from here is checked.
    ULONG before = HostSignalAllocations(me);
    BYTE a = AllocSignal(-1);
    HostFailSignal(HOST_SCOPE_ANY, 0, 1);
    EXPECT_EQ(AllocSignal(-1), -1);
    EXPECT_EQ(HostSignalAllocations(me), before + 2);
    FreeSignal(a);
}

} // namespace
