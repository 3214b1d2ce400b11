// The volume state of the handler before any mount.
#include <gtest/gtest.h>

#include <exec/lists.h>

#include "handler_harness.h"
#include "handler_state.h"

namespace {

TEST(VolumeRecords, StartWithNoVolumeAndAnEmptyList)
{
    struct HostHandler *h = StartHandler();
    ASSERT_EQ(h->hh_Res1, DOSTRUE);
    Quiesce(h);
    EXPECT_EQ(hs.curVolume, nullptr);
    EXPECT_EQ(hs.curDosList, nullptr);
    EXPECT_EQ(hs.diskPresent, 0);
    EXPECT_EQ(hs.readOnly, 0);
    EXPECT_TRUE(IsMinListEmpty(&hs.volumeList));
}

} // namespace
