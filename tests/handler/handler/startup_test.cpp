// Start-up of the handler from its startup packet: the options, what the
// handler hangs on its DeviceNode, and every way a start can fail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include <proto/dos.h>
#include <proto/exec.h>

#include "handler.h"
#include "handler_harness.h"
#include "handler_state.h"

namespace {

// Starts a real handler process for each case and compares its answer, its global state hs and the
// fake host's counters with fixed expectations. The successful starts check defaults, option
// parsing and the description published on the device node, and the icon loader is also called
// directly. The failure table injects one fault or bad startup string per case, waits for the
// process to end, and then checks that devices, libraries and memory were given back. Memory still
// held after a good parse is compared with a reference that ParseKeeps measures by running the
// same kind of parse in the test's own task.
std::string BstrText(BPTR b)
{
    const UBYTE *p = static_cast<const UBYTE *>(BADDR(b));
    return std::string(reinterpret_cast<const char *>(p + 1), p[0]);
}

TEST(Startup, DeviceAndUnitOnly)
{
    struct HostHandler *h = StartHandler("DEVICE=tarnex-test.device UNIT=0");
    ASSERT_EQ(h->hh_Res1, DOSTRUE);
    EXPECT_EQ(h->hh_Res2, 0);
    Quiesce(h);

    // The new packet port answers, and DOS is told of it twice.
    struct MsgPort *port = h->hh_Node->dn_Task;
    // Asserted rather than expected, since the comparisons that follow mean nothing with a null
    // port.
    ASSERT_NE(port, nullptr);
    EXPECT_NE(port, &h->hh_Process->pr_MsgPort);
    EXPECT_EQ(h->hh_ReplyPort, port);
    EXPECT_EQ(h->hh_Arg4, reinterpret_cast<SIPTR>(port));
    EXPECT_EQ(hs.handlerPort, port);

    // With FLAGS, INTERLEAVE, NOAUTOSCAN and ICON left out, the defaults apply: flags 16,
    // interleave 6, scanning on and the built-in icon. The rows of StartupOptions count on the
    // same defaults for whatever they omit.
    EXPECT_EQ(HostDiskOpenFlags(TestUnit()), 16u);
    EXPECT_EQ(hs.autoScan, 1);
    EXPECT_EQ(hs.interleave, 6);
    EXPECT_EQ(hs.iconSize, 840u);
    EXPECT_EQ(hs.iconData, BuiltinIcon);

    // The FileSysStartupMsg replaces the startup string on the node.
    ASSERT_EQ(h->hh_Node->dn_Startup, MKBADDR(hs.fssm));
    EXPECT_EQ(hs.fssm->fssm_Unit, 0u);
    EXPECT_EQ(hs.fssm->fssm_Flags, 16u);
    EXPECT_EQ(BstrText(hs.fssm->fssm_Device), "tarnex-test.device");
    // A BSTR starts with its length byte, so the characters begin one byte in. BstrText goes by
    // that length, while the next check reads up to the terminator; a missing NUL shows only in
    // the second.
    const char *nameChars = static_cast<const char *>(BADDR(hs.fssm->fssm_Device)) + 1;
    EXPECT_STREQ(nameChars, "tarnex-test.device") << "the BSTR carries a NUL";

    const ULONG *envec = static_cast<const ULONG *>(BADDR(hs.fssm->fssm_Environ));
    // The first longword is the index of the last entry, so 19 means 20 longwords. The disk is
    // described as a single track of 683 blocks of 64 longwords, or 256 bytes, and the transfer
    // limit 0x2AB00 is the whole disk: 683 * 256 = 174848.
    const ULONG expected[20] = {19, 64, 0, 1, 1, 683, 1, 0, 0, 0, 0, 683, 0, 0x2AB00, 0x7FFFFFFE, 0, 0x444F5300, 0, 0, 0};
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(envec[i], expected[i]) << "DosEnvec longword " << i;

    // The change interrupt is installed on the unit.
    EXPECT_EQ(HostDiskChangeIntCount(TestUnit()), 1u);
    EXPECT_EQ(hs.changeInt.is_Node.ln_Type, NT_INTERRUPT);
    EXPECT_STREQ(hs.changeInt.is_Node.ln_Name, "TARNEX");
}

// One startup string and the settings it must give. A row names every setting, so an option that
// disturbs another one is noticed too.
struct OptionCase {
    const char *name;
    const char *startup;
    ULONG flags;
    UWORD autoScan;
    UBYTE interleave;
};

// GoogleTest finds this overload by argument type; without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const OptionCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartupOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(StartupOptions, AreTakenAsGiven)
{
    const OptionCase &c = GetParam();
    struct HostHandler *h = StartHandler(c.startup);
    ASSERT_EQ(h->hh_Res1, DOSTRUE) << "res2 " << h->hh_Res2;
    Quiesce(h);
    EXPECT_EQ(HostDiskOpenFlags(TestUnit()), c.flags);
    // The flags published on the node must be the ones the device was really opened with, so both
    // are compared with the same value.
    EXPECT_EQ(hs.fssm->fssm_Flags, c.flags);
    EXPECT_EQ(hs.autoScan, c.autoScan);
    EXPECT_EQ(hs.interleave, c.interleave);
}

// Interleave is held in a UBYTE, so 300 becomes 300 - 256 = 44, while zero and negative values
// leave the default 6. FLAGS=0 differs: it counts as given and replaces the default 16.
INSTANTIATE_TEST_SUITE_P(
    Startup, StartupOptions,
    ::testing::Values(
        OptionCase{"ShortNames", "D=tarnex-test.device U=0 F=3", 3, 1, 6},
        OptionCase{"FlagsZeroStaysZero", "DEVICE=tarnex-test.device UNIT=0 FLAGS=0", 0, 1, 6},
        OptionCase{"InterleaveZeroIgnored", "DEVICE=tarnex-test.device UNIT=0 INTERLEAVE=0", 16, 1, 6},
        OptionCase{"InterleaveNegativeIgnored", "DEVICE=tarnex-test.device UNIT=0 I=-3", 16, 1, 6},
        OptionCase{"InterleaveKeptInEightBits", "DEVICE=tarnex-test.device UNIT=0 I=300", 16, 1, 44},
        OptionCase{"InterleaveTaken", "DEVICE=tarnex-test.device UNIT=0 INTERLEAVE=10", 16, 1, 10},
        OptionCase{"NoAutoScanAnywhere", "NOAUTOSCAN DEVICE=tarnex-test.device UNIT=0", 16, 0, 6},
        // The quote counts as a blank; as a real quote it would swallow UNIT.
        OptionCase{"QuoteIsBlank", "DEVICE=tarnex-test.device\"UNIT=0", 16, 1, 6},
        OptionCase{"Positional", "tarnex-test.device 0 7", 7, 1, 6}),
    [](const ::testing::TestParamInfo<OptionCase> &info) { return info.param.name; });

TEST(Startup, IconFileReplacesBuiltIn)
{
    // 1000 bytes, unlike the 840 of the built-in icon, so the size alone tells which one is in
    // use.
    std::vector<unsigned char> icon(1000);
    for (size_t i = 0; i < icon.size(); i++)
        icon[i] = static_cast<unsigned char>(i * 7);
    std::string path = TempFile("disk.info", icon);
    // ICON must be given by keyword. The path goes in unquoted because quotes count as blanks, so
    // a path with a blank in it would be split.
    std::string startup = std::string(TEST_STARTUP) + " ICON=" + path;
    struct HostHandler *h = StartHandler(startup.c_str());
    ASSERT_EQ(h->hh_Res1, DOSTRUE);
    Quiesce(h);
    ASSERT_EQ(hs.iconSize, 1000u);
    EXPECT_EQ(std::memcmp(hs.iconData, icon.data(), icon.size()), 0);
}

TEST(Startup, MissingOrEmptyIconFileKeepsBuiltIn)
{
    std::string empty = TempFile("empty.info", {});
    for (std::string path : {std::string("/nonexistent/disk.info"), empty}) {
        SCOPED_TRACE(path);
        // No handler runs here: the loader is called on its own.
        hs.startupArgs[ARG_ICON] = reinterpret_cast<IPTR>(path.c_str());
        // Set again on each pass, because the loader is expected to leave both fields untouched
        // when it gets no data.
        hs.iconData = BuiltinIcon;
        hs.iconSize = BUILTIN_ICON_SIZE;
        LoadIconFile();
        EXPECT_EQ(hs.iconData, BuiltinIcon);
        EXPECT_EQ(hs.iconSize, 840u);
    }
}

// ---- Failed starts -------------------------------------------------------

struct FailCase {
    // Becomes the suffix of the generated test's name, so it must be unique and made of letters,
    // digits or underscores.
    const char *name;
    // Sets up the fault; runs in the test body just before the handler is started.
    std::function<void()> arrange;
    const char *startup;
    // The dos.library code expected in the answer: 103 no free store, 116 required argument
    // missing, 218 device not mounted. The table expects 116 for allocations that fail during
    // parsing as well.
    SIPTR res2;
    bool afterParse; // the parsed options stay on the node
};

void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartupFailure : public ::testing::TestWithParam<FailCase> {};

// What a successful parse keeps for good: the RDArgs with its strings, and
// the FileSysStartupMsg with its DosEnvec and device name.
struct HostMemStats ParseKeeps(const char *startup)
{
    struct HostMemStats before = {}, after = {};
    struct Task *self = FindTask(NULL);
    HostMemGetStats(self, &before);
    char buffer[300];
    // ReadArgs expects its source line to end in a newline.
    std::snprintf(buffer, sizeof buffer, "%s\n", startup);
    struct RDArgs *rdargs = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, NULL));
    rdargs->RDA_Source.CS_Buffer = buffer;
    rdargs->RDA_Source.CS_Length = static_cast<LONG>(std::strlen(buffer));
    // Keeps ReadArgs from prompting for input should the line not satisfy the template.
    rdargs->RDA_Flags |= RDAF_NOPROMPT;
    IPTR args[ARG_COUNT] = {};
    // The order of the template gives the ARG_ indexes, and its options decide what ReadArgs
    // allocates. It has to stay equal to the handler's template, or the reference no longer
    // matches.
    EXPECT_NE(ReadArgs("D=DEVICE/A,U=UNIT/N/A,F=FLAGS/N,NS=NOAUTOSCAN/S,I=INTERLEAVE/N,ICON/K,T=TRACKS/N", args, rdargs), nullptr);
    HostMemGetStats(self, &after);
    struct HostMemStats keeps = {};
    // The three extra blocks are the FileSysStartupMsg, the DosEnvec and the device name, which
    // this parse does not allocate itself.
    keeps.hms_LiveBlocks = after.hms_LiveBlocks - before.hms_LiveBlocks + 3;
    // The name takes two bytes beyond its characters, the length byte and the NUL: 18 characters
    // make 20 bytes.
    keeps.hms_LiveBytes = after.hms_LiveBytes - before.hms_LiveBytes + sizeof(struct FileSysStartupMsg) +
                          sizeof(struct DosEnvec) + std::strlen(reinterpret_cast<const char *>(args[ARG_DEVICE])) + 2;
    // Released only after the sums, since args[ARG_DEVICE] points into memory that belongs to the
    // parse.
    FreeArgs(rdargs);
    FreeDosObject(DOS_RDARGS, rdargs);
    return keeps;
}

TEST_P(StartupFailure, AnswersCodeAndReleasesEverything)
{
    const FailCase &c = GetParam();
    struct HostMemStats keeps = {};
    // Measured before arrange() sets up the fault, and only for strings that parse, since
    // ParseKeeps expects ReadArgs to succeed.
    if (c.afterParse)
        keeps = ParseKeeps(c.startup);
    TestUnit();
    c.arrange();

    struct HostHandler *h = StartHandler(c.startup);
    EXPECT_EQ(h->hh_Res1, DOSFALSE);
    EXPECT_EQ(h->hh_Res2, c.res2);
    // A failed start answers through the process's own port, where a successful one uses the new
    // packet port.
    EXPECT_EQ(h->hh_ReplyPort, &h->hh_Process->pr_MsgPort);
    // The answer alone does not show that cleanup is over, so the counters are read after the
    // process has ended.
    HostWaitEnded(&h->hh_Process->pr_Task);

    EXPECT_EQ(HostLibraryOpenCount("dos.library"), 0);
    EXPECT_EQ(HostLibraryOpenCount("utility.library"), 0);
    EXPECT_EQ(HostDeviceOpenCount(TEST_DEVICE), 0u);
    EXPECT_EQ(HostDeviceOpenCount("timer.device"), 0u);
    EXPECT_EQ(HostDiskChangeIntCount(TestUnit()), 0u);
    EXPECT_EQ(h->hh_Node->dn_Task, nullptr);

    struct HostMemStats live = HandlerMemory(h);
    if (c.afterParse) {
        EXPECT_EQ(h->hh_Node->dn_Startup, MKBADDR(hs.fssm));
        EXPECT_STREQ(reinterpret_cast<const char *>(hs.startupArgs[ARG_DEVICE]), "tarnex-test.device");
        // Equality catches both a leak and a block freed although the node still refers to it.
        EXPECT_EQ(live.hms_LiveBlocks, keeps.hms_LiveBlocks);
        EXPECT_EQ(live.hms_LiveBytes, keeps.hms_LiveBytes);
    } else {
        // Before a complete parse the node keeps its original startup value and the handler holds
        // no memory at all.
        EXPECT_EQ(h->hh_Node->dn_Startup, h->hh_Startup);
        EXPECT_EQ(live.hms_LiveBlocks, 0u);
    }
}

// For cases whose startup string alone causes the failure.
void Nothing() {}

// Allocation faults are picked by size, so the sizes must follow the code: the cache is 683 * 256
// = 174848 bytes for 35 tracks and 768 * 256 = 196608 for 40.
INSTANTIATE_TEST_SUITE_P(
    Startup, StartupFailure,
    ::testing::Values(
        FailCase{"NoPacketPort", [] { HostFailAlloc(HOST_SCOPE_HANDLERS, sizeof(struct MsgPort), 0, 1); }, TEST_STARTUP, 103, false},
        FailCase{"NoDosLibrary", [] { HostSetLibraryVersion("dos.library", 0); }, TEST_STARTUP, 103, false},
        FailCase{"OldUtilityLibrary", [] { HostSetLibraryVersion("utility.library", 36); }, TEST_STARTUP, 103, false},
        FailCase{"NoStartupValue", Nothing, nullptr, 116, false},
        FailCase{"UnitMissing", Nothing, "DEVICE=tarnex-test.device", 116, false},
        FailCase{"MalformedUnit", Nothing, "DEVICE=tarnex-test.device UNIT=zero", 116, false},
        FailCase{"NoRDArgs", [] { HostFailAlloc(HOST_SCOPE_HANDLERS, sizeof(struct RDArgs), 0, 1); }, TEST_STARTUP, 116, false},
        FailCase{"NoStartupMsg", [] { HostFailAlloc(HOST_SCOPE_HANDLERS, sizeof(struct FileSysStartupMsg), 0, 1); }, TEST_STARTUP, 116, false},
        FailCase{"NoCache", [] { HostFailAlloc(HOST_SCOPE_HANDLERS, 174848, 0, 1); }, TEST_STARTUP, 103, true},
        FailCase{"NoDiskRequest", [] { HostFailAlloc(HOST_SCOPE_HANDLERS, sizeof(struct IOExtTD), 0, 1); }, TEST_STARTUP, 103, true},
        FailCase{"BlockDeviceRefuses", [] { HostSetDeviceMissing(TEST_DEVICE, TRUE); }, TEST_STARTUP, 218, true},
        FailCase{"UnknownUnit", Nothing, "DEVICE=tarnex-test.device UNIT=5", 218, true},
        FailCase{"TracksOfNoGeometry", Nothing, "DEVICE=tarnex-test.device UNIT=0 TRACKS=36", 116, false},
        FailCase{"NoCacheFor40Tracks", [] { HostFailAlloc(HOST_SCOPE_HANDLERS, 196608, 0, 1); },
                 "DEVICE=tarnex-test.device UNIT=0 TRACKS=40", 103, true},
        // On a 64-bit host a timerequest may be as large as a MsgPort: the
        // three ports made before it are then let through.
        FailCase{"NoTimerRequest",
                 [] {
                     LONG ports = sizeof(struct timerequest) == sizeof(struct MsgPort) ? 3 : 0;
                     HostFailAlloc(HOST_SCOPE_HANDLERS, sizeof(struct timerequest), ports, 1);
                 },
                 TEST_STARTUP, 103, true},
        FailCase{"TimerRefuses", [] { HostSetDeviceMissing("timer.device", TRUE); }, TEST_STARTUP, 218, true},
        // Three ports take the first three signals; the change interrupt's fails.
        FailCase{"NoChangeSignal", [] { HostFailSignal(HOST_SCOPE_HANDLERS, 3, 1); }, TEST_STARTUP, 103, true}),
    [](const ::testing::TestParamInfo<FailCase> &info) { return info.param.name; });

// The drive's tracks make the DosEnvec's blocks, buffers and transfer size
// and the cache (35 tracks: DeviceAndUnitOnly).
TEST(Startup, FortyTracksDescribeTheDrive)
{
    struct HostHandler *h = StartHandler("D=tarnex-test.device U=0 T=40");
    ASSERT_EQ(h->hh_Res1, DOSTRUE) << "res2 " << h->hh_Res2;
    Quiesce(h);
    const struct DosEnvec *de = static_cast<const struct DosEnvec *>(BADDR(hs.fssm->fssm_Environ));
    // Five more tracks of 17 sectors each: 683 + 85 = 768 blocks, and 768 * 256 = 196608 bytes.
    EXPECT_EQ(de->de_BlocksPerTrack, 768u);
    EXPECT_EQ(de->de_NumBuffers, 768u);
    EXPECT_EQ(de->de_MaxTransfer, 196608u);
    EXPECT_EQ(hs.driveGeometry->geo_Tracks, 40);
}

TEST(Startup, VersionTagNamesTheHandler)
{
    // The 21 characters include the blank after the name, so a longer name with the same beginning
    // does not pass.
    EXPECT_EQ(std::strncmp(VersionTag, "$VER: tarnex.handler ", 21), 0) << VersionTag;
}

} // namespace
