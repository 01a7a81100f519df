/*
 * Pins the nine fields of FOOfflineEntry through default construction, the full constructor,
 * copying and assignment, with expectFields comparing them in constructor order.
 */
#include "FOOfflineEntry.h"

#include <gtest/gtest.h>

#include <memory>

using Orvane::Sync::FOOfflineEntry;

namespace {

// Neighbouring parameters share types, so keep the order: size before modified, link before crc
// before mod. EXPECT reports every wrong field in one run.
void expectFields(const FOOfflineEntry& e, const std::string& fullPath, int type,
                  const std::string& name, const std::string& parent, std::int64_t size,
                  std::int64_t modified, const std::string& link, const std::string& crc,
                  const std::string& mod) {
    EXPECT_EQ(e.fullPath, fullPath);
    EXPECT_EQ(e.type, type);
    EXPECT_EQ(e.name, name);
    EXPECT_EQ(e.parent, parent);
    EXPECT_EQ(e.size, size);
    EXPECT_EQ(e.modified, modified);
    EXPECT_EQ(e.localLinkPath, link);
    EXPECT_EQ(e.fileCRC, crc);
    EXPECT_EQ(e.fileMod, mod);
}

} // namespace

// Type -1 keeps an unset entry apart from the 0 and 1 used below.
TEST(FOOfflineEntry, DefaultIsNeitherFolderNorFile) {
    FOOfflineEntry e;
    expectFields(e, "", -1, "", "", 0, 0, "", "", "");
}

TEST(FOOfflineEntry, ColumnOrderCopyAndAssignmentKeepAllNineFields) {
    // The size exceeds 32 bits (4294967295 at most), so a narrowed field would fail the
    // comparison.
    FOOfflineEntry e("/home/u/Backup/docs/ä.txt", 1, "ä.txt", "/home/u/Backup/docs",
                     6000000000LL, 138341271670000000LL, "/home/u/Backup", "", "");
    expectFields(e, "/home/u/Backup/docs/ä.txt", 1, "ä.txt", "/home/u/Backup/docs", 6000000000LL,
                 138341271670000000LL, "/home/u/Backup", "", "");

    FOOfflineEntry copied(e);
    expectFields(copied, e.fullPath, 1, e.name, e.parent, e.size, e.modified, e.localLinkPath, "", "");

    // Assigning over an entry with every field set replaces all of them,
    // the empty checksum and time included.
    FOOfflineEntry target("/x", 0, "x", "/", 1, 2, "/", "123", "2021-03-04 05:06:07");
    // Assignment has to return the target itself, which the address check confirms.
    FOOfflineEntry& result = (target = e);
    EXPECT_EQ(&result, &target);
    expectFields(target, e.fullPath, 1, e.name, e.parent, e.size, e.modified, e.localLinkPath, "", "");

    FOOfflineEntry full("/x", 0, "x", "/", 1, 2, "/", "123", "2021-03-04 05:06:07");
    // Now the other way round: empty checksum and time must give way to filled ones.
    target = full;
    expectFields(target, "/x", 0, "x", "/", 1, 2, "/", "123", "2021-03-04 05:06:07");
    // The source is untouched.
    expectFields(e, "/home/u/Backup/docs/ä.txt", 1, "ä.txt", "/home/u/Backup/docs", 6000000000LL,
                 138341271670000000LL, "/home/u/Backup", "", "");
}
