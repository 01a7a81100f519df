// The probe whether the kernel reports every change of a folder's file
// system: asked of the file system's type, on the machine's own disk and on
// a FUSE disk (exFAT through its daemon, tests/common/LoopDisk.h).
#include "FSChangeReports.h"
#include "TempDir.h"
#include "common/LoopDisk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

TEST(ChangeReports, TypesWhoseChangesElsewhereGoUnreported) {
    const struct {
        const char* name;
        unsigned long type;
        bool unreported;
    } cases[] = {
        {"NFS", 0x6969, true},
        {"SMB", 0x517B, true},
        {"CIFS", 0xFF534D42, true},
        {"SMB2", 0xFE534D42, true},
        {"FUSE", 0x65735546, true},
        {"9P", 0x01021997, true},
        {"Ceph", 0x00C36400, true},
        {"AFS", 0x5346414F, true},
        {"Coda", 0x73757245, true},
        {"CIFS as a sign-extended f_type", 0xFFFFFFFFFF534D42ul, true},
        {"ext4", 0xEF53, false},
        {"btrfs", 0x9123683E, false},
        {"XFS", 0x58465342, false},
        {"tmpfs", 0x01021994, false},
        {"overlay", 0x794C7630, false},
        {"none", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.unreported, changesElsewhereUnreportedOn(c.type));
    }
}

TEST(ChangeReports, TheMachinesDiskReportsAndAMissingPathIsNoAnswer) {
    testsrv::TempDir folder("chrep");
    EXPECT_FALSE(changesElsewhereUnreported(folder.path()));
    EXPECT_FALSE(changesElsewhereUnreported(folder.path() + "/missing/below"));
}

TEST(ChangeReports, AFuseDiskDoesNotReport) {
    testsrv::TempDir images("chrepimg");
    testsrv::TempDir mountPoint("chrepmnt");
    loopdisk::LoopDisk disk(images.file("disk.img"), mountPoint.path(), loopdisk::Kind::Exfat);
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    EXPECT_TRUE(changesElsewhereUnreported(mountPoint.path()));
    // The folder below the mount point is on the disk too; its parent is not.
    ASSERT_EQ(0, ::mkdir((mountPoint.path() + "/My Files").c_str(), 0700));
    EXPECT_TRUE(changesElsewhereUnreported(mountPoint.path() + "/My Files"));
    EXPECT_FALSE(changesElsewhereUnreported(images.path()));
}

} // namespace
