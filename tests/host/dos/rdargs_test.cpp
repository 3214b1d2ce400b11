// ReadArgs on the handler's own template, and the memory FreeArgs returns.
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <host/host.h>
#include <proto/dos.h>
#include <proto/exec.h>

namespace {

// An item's position here is its index in the result array, and the enum below must keep the same
// order. A name before "=" is a second spelling of the same option.
const char *const TEMPLATE = "D=DEVICE/A,U=UNIT/N/A,F=FLAGS/N,NS=NOAUTOSCAN/S,I=INTERLEAVE/N,ICON/K";
enum { DEVICE, UNIT, FLAGS, NOAUTOSCAN, INTERLEAVE, ICON, NUM_ARGS };
// What the caller leaves in every entry: entries of options not given keep it.
const IPTR UNSET = 0x5A5A5A5A;

// One line with its expected outcome. An empty optional or a null string means that the entry must
// stay UNSET, which tells an option that was not given from one given as 0. Rows with an error
// leave the other expectations at their defaults.
struct Case {
    const char *line;
    LONG error; // 0: accepted
    const char *device = nullptr;
    std::optional<LONG> unit = {};
    std::optional<LONG> flags = {};
    bool noAutoScan = false;
    std::optional<LONG> interleave = {};
    const char *icon = nullptr;
    LONG length = -1; // CS_Length; -1: the whole line
};

class ReadArgsTable : public ::testing::TestWithParam<Case> {};

TEST_P(ReadArgsTable, ParsesTheStartupTemplate)
{
    const Case &c = GetParam();
    // The copy supplies the writable buffer CS_Buffer points to, and it lives until the parse and
    // its checks are over.
    std::string line = c.line;
    auto *rd = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, nullptr));
    ASSERT_NE(rd, nullptr);
    rd->RDA_Source.CS_Buffer = line.data();
    rd->RDA_Source.CS_Length = c.length >= 0 ? c.length : static_cast<LONG>(line.size());
    // Keeps ReadArgs from prompting for input, which would stall an unattended test.
    rd->RDA_Flags |= RDAF_NOPROMPT;
    IPTR array[NUM_ARGS];
    for (IPTR &a : array)
        a = UNSET;
    // No row expects -1, so a refused line has to set an error of its own.
    SetIoErr(-1);

    struct RDArgs *result = ReadArgs(TEMPLATE, array, rd);
    if (c.error != 0) {
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(IoErr(), c.error);
        for (IPTR a : array)
            EXPECT_EQ(a, UNSET) << "a refused line changes no entry";
        // After a refusal only the RDArgs itself is given back; FreeArgs is for a parse that
        // succeeded.
        FreeDosObject(DOS_RDARGS, rd);
        return;
    }
    ASSERT_EQ(result, rd) << "IoErr " << IoErr();
    // A text entry holds the address of a string.
    auto text = [&](int i, const char *want) {
        if (want == nullptr)
            EXPECT_EQ(array[i], UNSET) << "entry " << i;
        else
            EXPECT_STREQ(reinterpret_cast<const char *>(array[i]), want) << "entry " << i;
    };
    // A number entry holds the address of a LONG and not the number, so a given 0 is still a
    // non-null pointer.
    auto number = [&](int i, std::optional<LONG> want) {
        if (!want)
            EXPECT_EQ(array[i], UNSET) << "entry " << i;
        else
            EXPECT_EQ(*reinterpret_cast<const LONG *>(array[i]), *want) << "entry " << i;
    };
    text(DEVICE, c.device);
    number(UNIT, c.unit);
    number(FLAGS, c.flags);
    // A switch stores DOSTRUE directly in the entry. When it is absent the entry keeps UNSET and
    // does not become 0, so a caller must preset its array.
    EXPECT_EQ(array[NOAUTOSCAN], c.noAutoScan ? static_cast<IPTR>(DOSTRUE) : UNSET);
    number(INTERLEAVE, c.interleave);
    text(ICON, c.icon);
    // The entries are checked before this call, because it releases what they point to. It must
    // come before rd itself is freed.
    FreeArgs(rd);
    FreeDosObject(DOS_RDARGS, rd);
}

// The rows cover both spellings of a key, values given by position, signs, quotes and each
// refusal. With length 15, "DEVICE=x UNIT=12 NS" stops after "UNIT=1", so the unit is 1 and NS is
// not seen. The UNIT rows include the lowest LONG, -2147483648, which is accepted, and 2147483648,
// one above the highest, which is refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadArgsTable,
    ::testing::Values(
        Case{.line = "DEVICE=trackdisk.device UNIT=1\n", .error = 0, .device = "trackdisk.device", .unit = 1},
        Case{.line = "DEVICE trackdisk.device UNIT 1", .error = 0, .device = "trackdisk.device", .unit = 1},
        Case{.line = "d64.device 2\n", .error = 0, .device = "d64.device", .unit = 2},
        Case{.line = "D=x U=0 F=0 NS I=10 ICON=disk.info\n", .error = 0, .device = "x", .unit = 0, .flags = 0,
             .noAutoScan = true, .interleave = 10, .icon = "disk.info"},
        Case{.line = "icon my.info noAutoScan device=x Unit=3 interleave=-3 flags +16\n", .error = 0, .device = "x",
             .unit = 3, .flags = 16, .noAutoScan = true, .interleave = -3, .icon = "my.info"},
        Case{.line = "  DEVICE=x\tUNIT=-2147483648  \n", .error = 0, .device = "x", .unit = -2147483648},
        Case{.line = "DEVICE=\"my disk.device\" UNIT=1\n", .error = 0, .device = "my disk.device", .unit = 1},
        Case{.line = "DEVICE=a=b UNIT=1\n", .error = 0, .device = "a=b", .unit = 1},
        // The line ends at its newline, or at CS_Length.
        Case{.line = "DEVICE=x UNIT=1\nNOAUTOSCAN\n", .error = 0, .device = "x", .unit = 1},
        Case{.line = "DEVICE=x UNIT=12 NS", .error = 0, .device = "x", .unit = 1, .length = 15},
        Case{.line = "UNIT=1\n", .error = ERROR_REQUIRED_ARG_MISSING},
        Case{.line = "DEVICE=x\n", .error = ERROR_REQUIRED_ARG_MISSING},
        Case{.line = "\n", .error = ERROR_REQUIRED_ARG_MISSING},
        Case{.line = "DEVICE=x UNIT=1x\n", .error = ERROR_BAD_NUMBER},
        Case{.line = "DEVICE=x UNIT=-\n", .error = ERROR_BAD_NUMBER},
        Case{.line = "DEVICE=x UNIT=1 INTERLEAVE=--3\n", .error = ERROR_BAD_NUMBER},
        Case{.line = "DEVICE=x UNIT=2147483648\n", .error = ERROR_BAD_NUMBER},
        Case{.line = "DEVICE=x UNIT\n", .error = ERROR_KEY_NEEDS_ARG},
        Case{.line = "DEVICE=x UNIT=1 ICON\n", .error = ERROR_KEY_NEEDS_ARG},
        // ICON must be named: after DEVICE, UNIT, FLAGS and INTERLEAVE no
        // place is left for a fifth value.
        Case{.line = "x 1 2 3 disk.info\n", .error = ERROR_TOO_MANY_ARGS},
        Case{.line = "DEVICE=x UNIT=1 UNIT=2\n", .error = ERROR_TOO_MANY_ARGS},
        Case{.line = "DEVICE=x UNIT=1 NS=1\n", .error = ERROR_TOO_MANY_ARGS},
        Case{.line = "DEVICE=\"x UNIT=1\n", .error = ERROR_UNMATCHED_QUOTES}));

TEST(ReadArgs, RefusesBadTemplates)
{
    // The templates have empty items, a missing name, an unknown letter, a switch combined with /N
    // or /A, and /M, /T and /F, which this ReadArgs refuses.
    for (const char *t : {"A,,B", "A,", "/A", "A/X", "A/S/N", "A/S/A", "A/M", "A/T", "A/F", "=A"}) {
        std::string line = "x\n";
        auto *rd = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, nullptr));
        rd->RDA_Source.CS_Buffer = line.data();
        rd->RDA_Source.CS_Length = static_cast<LONG>(line.size());
        // Four entries are enough: the longest template here, "A,,B", has three items.
        IPTR array[4] = {};
        EXPECT_EQ(ReadArgs(t, array, rd), nullptr) << t;
        EXPECT_EQ(IoErr(), ERROR_BAD_TEMPLATE) << t;
        FreeDosObject(DOS_RDARGS, rd);
    }
}

// Every byte ReadArgs takes comes back: with FreeArgs after a parse, at once
// after a refused one, and with its own RDArgs when the caller gives none.
TEST(ReadArgs, FreeArgsReturnsEveryByte)
{
    struct Task *me = FindTask(nullptr);
    struct HostMemStats before, during, after;
    HostMemGetStats(me, &before);

    std::string line = "DEVICE=trackdisk.device UNIT=1 FLAGS=0 INTERLEAVE=4 ICON=a.info\n";
    auto *rd = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, nullptr));
    ASSERT_NE(rd, nullptr);
    rd->RDA_Source.CS_Buffer = line.data();
    rd->RDA_Source.CS_Length = static_cast<LONG>(line.size());
    IPTR array[NUM_ARGS] = {};
    ASSERT_EQ(ReadArgs(TEMPLATE, array, rd), rd);
    HostMemGetStats(me, &during);
    // The rise must exceed the RDArgs allocated above; otherwise the parse took nothing and the
    // test would prove nothing about FreeArgs.
    EXPECT_GT(during.hms_LiveBytes, before.hms_LiveBytes + sizeof(struct RDArgs));
    FreeArgs(rd);
    // The caller supplied rd, so FreeArgs leaves it allocated and it may still be read. Its list
    // of allocations is empty by now.
    EXPECT_EQ(rd->RDA_DAList, 0u);
    FreeDosObject(DOS_RDARGS, rd);

    // DEVICE is valid and UNIT is not, so the refusal comes part of the way through the line.
    // FreeArgs is not called afterwards, so ReadArgs must already have returned what it took.
    std::string bad = "DEVICE=x UNIT=zz\n";
    rd = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, nullptr));
    rd->RDA_Source.CS_Buffer = bad.data();
    rd->RDA_Source.CS_Length = static_cast<LONG>(bad.size());
    EXPECT_EQ(ReadArgs(TEMPLATE, array, rd), nullptr);
    FreeDosObject(DOS_RDARGS, rd);

    EXPECT_EQ(ReadArgs(TEMPLATE, array, nullptr), nullptr); // the empty line lacks DEVICE
    EXPECT_EQ(IoErr(), ERROR_REQUIRED_ARG_MISSING);
    // Neither item is required, so an empty line is accepted. ReadArgs made this RDArgs, and
    // FreeArgs therefore releases it too, without FreeDosObject.
    struct RDArgs *own = ReadArgs("NAME,N/N", array, nullptr);
    ASSERT_NE(own, nullptr);
    FreeArgs(own);
    // Null is accepted and does nothing.
    FreeArgs(nullptr);

    HostMemGetStats(me, &after);
    EXPECT_EQ(after.hms_LiveBlocks, before.hms_LiveBlocks);
    EXPECT_EQ(after.hms_LiveBytes, before.hms_LiveBytes);
}

TEST(ReadArgs, RunsOutOfMemoryCleanly)
{
    struct Task *me = FindTask(nullptr);
    std::string line = "DEVICE=x UNIT=1\n";
    auto *rd = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, nullptr));
    rd->RDA_Source.CS_Buffer = line.data();
    rd->RDA_Source.CS_Length = static_cast<LONG>(line.size());
    IPTR array[NUM_ARGS];
    for (IPTR &a : array)
        a = UNSET;
    struct HostMemStats before, after;
    HostMemGetStats(me, &before);
    // The fault is armed after rd and the baseline exist, so it strikes inside ReadArgs and not in
    // the setup.
    HostFailAlloc(HOST_SCOPE_ANY, 0, 0, 1);
    EXPECT_EQ(ReadArgs(TEMPLATE, array, rd), nullptr);
    EXPECT_EQ(IoErr(), ERROR_NO_FREE_STORE);
    // Cleared before anything else allocates, so that no fault reaches later code or tests.
    HostClearFaults();
    HostMemGetStats(me, &after);
    EXPECT_EQ(after.hms_LiveBytes, before.hms_LiveBytes);
    EXPECT_EQ(array[DEVICE], UNSET);
    FreeDosObject(DOS_RDARGS, rd);
}

} // namespace
