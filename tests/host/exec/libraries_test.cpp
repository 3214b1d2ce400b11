/*
 * Opens and closes system libraries on a host where the test decides which version of each one is
 * installed. One test walks a table of installed and requested versions and compares the returned
 * pointer and the open count; the other opens one library twice and then closes it once too often.
 * Versions and counts belong to the host and outlive a single test, so the fixture restores the
 * versions and the tests close what they opened.
 */
#include <gtest/gtest.h>

#include "exec_support.h"

namespace {

class Libraries : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The table ends with dos.library at 37, intuition.library at 36 and utility.library
        // missing, so all three go back to 50 or a later open could be refused.
        for (const char *name : {"dos.library", "utility.library", "intuition.library"})
            HostSetLibraryVersion(name, 50);
    }
};

TEST_F(Libraries, OpenHonoursVersionAndMissingLibraries)
{
    struct Case {
        const char *name;
        UWORD hostVersion; // 0: missing
        ULONG asked;
        bool opens;
    };
    const Case cases[] = {
        {"dos.library", 50, 37, true},
        {"utility.library", 50, 0, true},
        {"dos.library", 36, 37, false},  // too old
        {"dos.library", 37, 37, true},
        {"intuition.library", 0, 0, false}, // missing
        {"intuition.library", 36, 36, true},
        {"utility.library", 0, 37, false},
    };
    for (const Case &c : cases) {
        HostSetLibraryVersion(c.name, c.hostVersion);
        UWORD before = HostLibraryOpenCount(c.name);
        struct Library *lib = OpenLibrary(c.name, c.asked);
        EXPECT_EQ(lib != nullptr, c.opens) << c.name << " " << c.hostVersion << " asked " << c.asked;
        // A refused open must leave the count alone: asking for 37 when 36 is installed gives null
        // and adds 0.
        EXPECT_EQ(HostLibraryOpenCount(c.name), before + (c.opens ? 1 : 0)) << c.name;
        if (lib != nullptr) {
            EXPECT_STREQ(lib->lib_Node.ln_Name, c.name);
            EXPECT_EQ(lib->lib_Version, c.hostVersion);
            CloseLibrary(lib);
            EXPECT_EQ(HostLibraryOpenCount(c.name), before);
        }
    }
    EXPECT_EQ(OpenLibrary("graphics.library", 0), nullptr);
    CloseLibrary(nullptr);
}

TEST_F(Libraries, EachOpenIsCountedUntilClosed)
{
    struct Library *a = OpenLibrary("dos.library", 37);
    struct Library *b = OpenLibrary("dos.library", 37);
    ASSERT_EQ(a, b);
    EXPECT_EQ(HostLibraryOpenCount("dos.library"), 2);
    EXPECT_EQ(a->lib_OpenCnt, 2);
    CloseLibrary(a);
    CloseLibrary(b);
    EXPECT_EQ(HostLibraryOpenCount("dos.library"), 0);
    UseDeathTestStyle();
    // The abort happens in a child process, so the test program itself carries on with a count of
    // 0.
    EXPECT_DEATH(CloseLibrary(a), "CloseLibrary of dos.library, which is not open");
}

} // namespace
