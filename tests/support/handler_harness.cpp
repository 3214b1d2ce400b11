/*
 * Creates the test disk unit, starts the handler's main procedure on the host, and lets tests wait
 * for it and inspect it. StartHandler makes sure the unit exists before the handler runs.
 */
#include "handler_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "handler.h"

struct HostDiskUnit *TestUnit()
{
    struct HostDiskUnit *unit = HostDiskFindUnit(TEST_DEVICE, 0);
    // Looking first means that later calls get the same unit, with whatever disk it holds.
    return unit ? unit : HostDiskAddUnit(TEST_DEVICE, 0);
}

struct HostHandler *StartHandler(const char *startup)
{
    TestUnit();
    return HostStartHandler(HandlerMain, "C64", startup);
}

struct MsgPort *HandlerPort(const struct HostHandler *handler)
{
    return handler->hh_Node->dn_Task;
}

void Quiesce(const struct HostHandler *handler)
{
    ASSERT_TRUE(HostWaitQuiescent(&handler->hh_Process->pr_Task)) << "the handler process ended";
}

struct HostMemStats HandlerMemory(const struct HostHandler *handler)
{
    struct HostMemStats stats = {};
    HostMemGetStats(&handler->hh_Process->pr_Task, &stats);
    return stats;
}

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnex-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        // mkdtemp has replaced the X's in place, so pattern now holds the real directory name.
        path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

std::string TempFile(const std::string &name, const std::vector<unsigned char> &bytes)
{
    // Made on the first call and shared by later ones, so using a name again overwrites that file.
    static TempDir dir;
    std::filesystem::path file = dir.path / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file.string();
}
