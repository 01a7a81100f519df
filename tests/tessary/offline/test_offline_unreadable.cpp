// Offline job runs whose local folder holds a folder the job cannot read
// (mode 000, or 0644: listed but not searchable), run with an ordinary
// user's rights (as nobody in a child process when the tests run as root):
// what lies in it is unknown for the run, so nothing of it is deleted on the
// server, downloaded, removed or sent; one error names the folder; once it
// can be read again the next run brings it in step.
#include "OfflineJobTestSupport.h"

#include "SyncModel.h"
#include "BreakingListing.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include <sys/stat.h>

using namespace Orvane::Sync;
using offlinejobtest::treeOf;
using offlinejobtest::OLD;

namespace {


struct UnreadableCase {
    const char* name;
    int syncType;
    bool remoteDelete;
    mode_t mode;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) {
    *out << c.name;
}

class OfflineUnreadable : public offlinejobtest::OfflineJobFixture,
                          public ::testing::WithParamInterface<UnreadableCase> {
protected:
    void SetUp() override {
        OfflineJobFixture::SetUp();
        set("maxthreads", "5");
        state().setStatusFields({{"allownetworkfoldersync", "1"}, {"allowbackup", "1"}});
    }

    static void localWrite(const std::string& path, const std::string& content) {
        Poco::File(path.substr(0, path.find_last_of('/'))).createDirectories();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(OLD));
    }
    void serverWrite(const std::string& path, const std::string& content, std::time_t epoch) {
        server().writeFile(path, content);
        Poco::File(server().storePath(path)).setLastModified(Poco::Timestamp::fromEpochTime(epoch));
    }

    // Error activities whose path is the folder (read back without the
    // leading "/") and that give the reason.
    std::size_t errorsNaming(const std::string& folder, const std::string& reason) {
        FSActivityList list;
        EXPECT_TRUE(db->activityCollectionGet(list, "", FSActivity::TYPE_ERROR));
        std::size_t n = 0;
        for (const auto& a : list)
            n += a->getFullPath() == folder.substr(1) && a->getMessage().find(reason) != std::string::npos ? 1 : 0;
        return n;
    }
    std::size_t errorCount() {
        FSActivityList list;
        EXPECT_TRUE(db->activityCollectionGet(list, "", FSActivity::TYPE_ERROR));
        return list.size();
    }
    // Requests of path that name the folder "keep" (no other name of the
    // test holds that word).
    std::size_t requestsAboutKeep(const std::string& path) {
        std::size_t n = 0;
        for (const auto& e : server().journalFor(path))
            n += (e.target + " " + e.body).find("keep") != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_P(OfflineUnreadable, NothingInAnUnreadableFolderIsJudgedUntilItCanBeReadAgain) {
    const UnreadableCase& c = GetParam();
    const bool backup = c.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE;
    const std::string remote = std::string("/alice/U") + c.name;
    auto job = storeJob(remote, local("job"), c.syncType, "manual", c.remoteDelete);
    const std::map<std::string, std::string> start = {{"top.txt", "top v1"},
                                                      {"keep/k1.txt", "k1 v1"},
                                                      {"keep/k2.txt", "k2 v1"},
                                                      {"keep/sub/s.txt", "s v1"}};
    for (const auto& f : start) {
        if (backup)
            localWrite(job.localPath + "/" + f.first, f.second);
        else
            serverWrite(remote + "/" + f.first, f.second, OLD);
    }
    runJob(job);
    const std::string keep = job.localPath + "/keep";
    ASSERT_EQ("k1 v1", TempFolder::slurp(keep + "/k1.txt"));
    ASSERT_EQ("k1 v1", server().readFile(remote + "/keep/k1.txt"));

    // The server changes a file in the folder and one beside it; locally
    // the folder becomes unreadable.
    if (!backup) {
        serverWrite(remote + "/keep/k1.txt", "k1 v2 from the server", OLD + 100);
        serverWrite(remote + "/top.txt", "top v2 from the server", OLD + 100);
    }
    const auto serverBefore = treeOf(server().storePath(remote));
    ASSERT_EQ(0, ::chmod(keep.c_str(), c.mode));

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("unreadable run " + std::to_string(run));
        server().clearJournal();

        runJobAsOrdinaryUser(job);

        EXPECT_EQ(serverBefore, treeOf(server().storePath(remote)));
        EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
        EXPECT_EQ(0u, requestsAboutKeep("/core/downloadfile"));
        EXPECT_EQ(0u, requestsAboutKeep("/upload"));
        for (const char* item : {"keep", "keep/k1.txt", "keep/k2.txt", "keep/sub", "keep/sub/s.txt"})
            EXPECT_TRUE(db->getFORecord(job.localPath + "/" + item)) << item;
        // One error per run names the folder and why.
        EXPECT_EQ(static_cast<std::size_t>(run), errorsNaming(keep, "Permission denied"));
        EXPECT_EQ(static_cast<std::size_t>(run), errorCount());
        // The run did its work beside the folder.
        if (!backup) {
            EXPECT_EQ("top v2 from the server", TempFolder::slurp(job.localPath + "/top.txt"));
        }
    }

    ASSERT_EQ(0, ::chmod(keep.c_str(), 0755));
    EXPECT_EQ("k1 v1", TempFolder::slurp(keep + "/k1.txt"));
    EXPECT_EQ("k2 v1", TempFolder::slurp(keep + "/k2.txt"));
    EXPECT_EQ("s v1", TempFolder::slurp(keep + "/sub/s.txt"));

    // Readable again: the next run brings the folder in step.
    server().clearJournal();
    runJobAsOrdinaryUser(job);

    if (!backup) {
        EXPECT_EQ("k1 v2 from the server", TempFolder::slurp(keep + "/k1.txt"));
    }
    EXPECT_EQ(treeOf(job.localPath), treeOf(server().storePath(remote)));
    EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
    EXPECT_EQ(2u, errorCount());
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, OfflineUnreadable,
    ::testing::Values(UnreadableCase{"TwoWay000", FOOfflineJobData::SYNC_TWO_WAY, true, 0000},
                      UnreadableCase{"TwoWayNotSearchable", FOOfflineJobData::SYNC_TWO_WAY, true, 0644},
                      UnreadableCase{"Copy000", FOOfflineJobData::SYNC_REMOTE_TO_LOCAL, false, 0000},
                      UnreadableCase{"Backup000", FOOfflineJobData::SYNC_LOCAL_TO_REMOTE, true, 0000}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

// A folder whose listing breaks off part way (an I/O error after its first
// entries) is not a folder holding those entries only: what was not listed
// is neither deleted on the server nor taken for gone, and one error names
// the folder and the reason.
class OfflineBrokenListing : public offlinejobtest::OfflineJobFixture {
protected:
    void SetUp() override {
        OfflineJobFixture::SetUp();
        set("maxthreads", "5");
        state().setStatusFields({{"allownetworkfoldersync", "1"}, {"allowbackup", "1"}});
    }
};

TEST_F(OfflineBrokenListing, AListingThatBreaksOffPartWayIsNotTheEndOfTheFolder) {
    auto job = storeJob("/alice/UB", local("job"), FOOfflineJobData::SYNC_LOCAL_TO_REMOTE, "manual", true);
    const std::string keep = job.localPath + "/keep";
    for (const char* name : {"top.txt", "keep/k1.txt", "keep/k2.txt", "keep/k3.txt", "keep/k4.txt", "keep/sub/s.txt"}) {
        const std::string path = job.localPath + "/" + name;
        Poco::File(path.substr(0, path.find_last_of('/'))).createDirectories();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << name;
        Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(OLD));
    }
    runJob(job);
    ASSERT_EQ("keep/k4.txt", server().readFile("/alice/UB/keep/k4.txt"));
    const auto serverBefore = treeOf(server().storePath("/alice/UB"));
    server().clearJournal();
    {
        listingtest::BreakingListing broken(keep);
        runJob(job);
        EXPECT_LT(0, broken.failures());
    }
    EXPECT_EQ(serverBefore, treeOf(server().storePath("/alice/UB")));
    EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
    for (const char* item : {"keep/k1.txt", "keep/k2.txt", "keep/k3.txt", "keep/k4.txt", "keep/sub/s.txt"})
        EXPECT_TRUE(db->getFORecord(job.localPath + "/" + item)) << item;
    FSActivityList errors;
    EXPECT_TRUE(db->activityCollectionGet(errors, "", FSActivity::TYPE_ERROR));
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(keep.substr(1), errors.front()->getFullPath());
    EXPECT_NE(std::string::npos, errors.front()->getMessage().find("Input/output error"))
        << errors.front()->getMessage();
}

} // namespace
