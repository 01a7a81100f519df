// One run of an offline job against the test server, checked in the
// server's journal, the recorded events, the activity log and the job row.
#include "OfflineJobTestSupport.h"
#include "common/TextFiles.h"

#include "CVConnectorXmlParser.h"
#include "FSEvents.h"
#include "ShareModel.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace Orvane::Sync;
using offlinejobtest::OfflineJobFixture;

namespace {

// Drives single runs of an offline job and checks what each one did and left behind. A fixture
// test prepares server folders or settings, stores a job row with storeJob, starts it with runJob
// and then reads the results. The stored last run tells the outcomes apart: a completed run fills
// it, a stopped or failed one leaves it empty. isJobDone is no such sign, since refused runs are
// done too; only the unreachable server leaves it false. Loops over cases share one server and
// database, so they clear journal and events before each run. The last two tests call the text
// builders directly, without a fixture.
class OfflineJobRun : public OfflineJobFixture {
protected:
    // Paths of the folder listings asked for, in order.
    std::vector<std::string> listedPaths() {
        std::vector<std::string> out;
        for (const auto& e : server().journalFor("/core/getfilelist"))
        {
            // A fresh string for each entry, because Poco's decode appends to its output. The body
            // holds the path percent-encoded, so "%2FEXTERNAL" becomes "/EXTERNAL" and can be
            // compared with plain paths.
            std::string path;
            Poco::URI::decode(conntest::rawFormValue(e.body, "path"), path);
            out.push_back(path);
        }
        return out;
    }

    // Returning all texts lets a test compare the whole vector, which checks the number of events
    // and their wording in one step.
    std::vector<std::string> eventTexts(int type) {
        std::vector<std::string> out;
        for (const auto& e : eventsOf(type))
            out.push_back(e.text);
        return out;
    }
};

// A switched-off feature ends the run as done, so it is not left for a retry, but without a last
// run.
TEST_F(OfflineJobRun, AdministratorSwitchesStopTheRunWithTheirNotice) {
    struct Case {
        const char* field;
        const char* remotePath;
        int syncType;
        const char* notice;
    } cases[] = {
        {"allownetworkfoldersync", "/EXTERNAL/Team", FOOfflineJobData::SYNC_TWO_WAY,
         "Network Folder Sync has been disabled by Admin"},
        {"allowbackup", "/alice/Backups", FOOfflineJobData::SYNC_LOCAL_TO_REMOTE, "Backup has been disabled by Admin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Events and journal pile up over the cases. Without clearing them, the second case would
        // also find the first one's notice and requests.
        testfe::clearPostedEvents();
        server().clearJournal();
        testsrv::Fields fields = {{"allownetworkfoldersync", "1"}, {"allowbackup", "1"}};
        // Both switches start as "1" and only the case's own is turned to "0", so the notice can
        // be put down to that one switch.
        for (auto& f : fields) {
            if (f.first == c.field)
                f.second = "0";
        }
        state().setStatusFields(fields);
        auto job = storeJob(c.remotePath, local(std::string("j") + c.field), c.syncType);

        auto run = runJob(job);

        EXPECT_TRUE(run->isJobDone());
        EXPECT_EQ(std::vector<std::string>{c.notice}, eventTexts(SHOW_NOTIFICATION));
        // Sign-in and status, nothing after them.
        const auto journal = server().journal();
        // Must be an ASSERT: back() on an empty journal would be undefined behaviour.
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ("/core/getsystemstatus", journal.back().path);
        EXPECT_EQ("", storedLastRun(job.localPath));
    }
}

TEST_F(OfflineJobRun, NetworkFolderRunsOnlyInsideASyncableFolder) {
    for (const char* folder : {"/EXTERNAL/Team/Sub", "/EXTERNAL/Team2", "/EXTERNAL/Closed"})
        server().makeFolder(folder);
    // Only Team2 and Closed are flagged here. Team/Sub gets no flag of its own and is still
    // expected to run, as it lies inside Team.
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) {
        d.issyncable["/EXTERNAL/Team2"] = "0";
        d.issyncable["/EXTERNAL/Closed"] = "0";
    });
    struct Case {
        const char* remotePath;
        bool runs;
    } cases[] = {
        {"/EXTERNAL/Team", true},
        {"/EXTERNAL/Team/Sub", true},
        {"/EXTERNAL/Team2", false}, // begins like the syncable Team, but is another folder
        {"/EXTERNAL/Closed", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remotePath);
        testfe::clearPostedEvents();
        server().clearJournal();
        auto job = storeJob(c.remotePath, local("n" + std::to_string(n++)), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);

        auto run = runJob(job);

        EXPECT_TRUE(run->isJobDone());
        const std::string disabled =
            std::string(c.remotePath) + " - This Network folder is disabled. Please contact your administrator";
        const auto listed = listedPaths();
        ASSERT_FALSE(listed.empty());
        // The parent "/EXTERNAL" is listed before the job's own folder, in refused runs as well. A
        // second listing therefore shows that the run got past the check.
        EXPECT_EQ("/EXTERNAL", listed[0]);
        if (c.runs) {
            // Stops the case when there are fewer than two listings, so that listed[1] below
            // exists.
            ASSERT_LE(2u, listed.size());
            EXPECT_EQ(c.remotePath, listed[1]);
            EXPECT_NE("", storedLastRun(job.localPath));
        } else {
            EXPECT_EQ(1u, listed.size());
            EXPECT_EQ(std::vector<std::string>{disabled}, eventTexts(SHOW_NOTIFICATION));
            EXPECT_EQ("", storedLastRun(job.localPath));
            // The refusal comes before the local base is made, so a disabled folder leaves no
            // empty directory behind.
            EXPECT_FALSE(Poco::File(job.localPath).exists());
        }
    }
}

// The totals are expected to come from the item rows, not from the disk: two rows of 10 and 20
// bytes give 2 files and 30 bytes, although only a.txt is written locally.
TEST_F(OfflineJobRun, MissingRemotePathOfARemoteToLocalJobIsOneErrorAndFreshTotals) {
    auto job = storeJob("/alice/Gone", local("copy"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    // The local folder has to exist here. A job with items and no local folder is refused for that
    // reason, and the error would not be about the remote path.
    Poco::File(job.localPath).createDirectories();
    storeItem(job, "a.txt", 1, 10);
    storeItem(job, "b.txt", 1, 20);
    // The folder holds what the job synced: it is the job's folder.
    testfiles::writeText(job.localPath + "/a.txt", "0123456789");

    auto run = runJob(job);

    EXPECT_TRUE(run->isJobDone());
    FSActivityList errors;
    ASSERT_TRUE(db->activityCollectionGet(errors, "", FSActivity::TYPE_ERROR));
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0]->getMessage().find("50023"));
    EXPECT_NE(std::string::npos, errors[0]->getMessage().find("/alice/Gone"));
    ASSERT_EQ(1u, eventsOf(SHOW_NOTIFICATION).size());
    EXPECT_EQ(errors[0]->getMessage(), eventsOf(SHOW_NOTIFICATION)[0].text);
    EXPECT_FALSE(eventsOf(REFRESH_STATS).empty());
    EXPECT_EQ("2", offlinedbtest::scalarText(db->raw(), "select TOTALFILES from OFFLINEFOLDERS"));
    EXPECT_EQ("30", offlinedbtest::scalarText(db->raw(), "select TOTALSIZE from OFFLINEFOLDERS"));
    EXPECT_EQ("", storedLastRun(job.localPath));
    // The missing path is noticed before any folder is listed.
    EXPECT_EQ(0u, server().requestCount("/core/getfilelist"));
}

TEST_F(OfflineJobRun, BackupCreatesItsMissingRemoteFoldersBelowTheTopLevel) {
    auto job = storeJob("/alice/Backups/PC1", local("pc"), FOOfflineJobData::SYNC_LOCAL_TO_REMOTE);
    Poco::File(job.localPath).createDirectories();

    auto run = runJob(job);

    EXPECT_TRUE(run->isJobDone());
    const auto created = server().journalFor("/app/explorer/createfolder");
    // Parents come first: "Backups" is created in "/alice", then "PC1" in "/alice/Backups". No
    // request is made for "/alice" itself, which would make it three.
    ASSERT_EQ(2u, created.size());
    EXPECT_EQ("Backups", conntest::rawFormValue(created[0].body, "name"));
    // These values are compared as sent, still percent-encoded, unlike those from listedPaths.
    EXPECT_EQ("%2Falice", conntest::rawFormValue(created[0].body, "path"));
    EXPECT_EQ("PC1", conntest::rawFormValue(created[1].body, "name"));
    EXPECT_EQ("%2Falice%2FBackups", conntest::rawFormValue(created[1].body, "path"));
    EXPECT_TRUE(server().exists("/alice/Backups/PC1"));
    EXPECT_NE("", storedLastRun(job.localPath));
}

// A refused sign-in counts as done and asks the user once; the run does not get as far as the
// status request.
TEST_F(OfflineJobRun, WrongPasswordAsksForSignInAndEndsTheRun) {
    set(Cirvault::PASSWORD_KEY, "wrong");
    auto job = storeJob("/alice/R", local("r"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);

    auto run = runJob(job);

    EXPECT_TRUE(run->isJobDone());
    EXPECT_EQ(1u, eventsOf(SHOW_2FA_DIALOG).size());
    EXPECT_EQ(0u, server().requestCount("/core/getsystemstatus"));
}

TEST_F(OfflineJobRun, UnreachableServerLeavesTheRunToBeRetried) {
    Poco::UInt16 closedPort = 0;
    {
        // Port 0 lets the system choose a free port. The socket closes at the end of the block, so
        // connections to that port are then refused.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        closedPort = socket.address().port();
    }
    set(Cirvault::URL_KEY, "http://127.0.0.1:" + std::to_string(closedPort));
    auto job = storeJob("/alice/R", local("r"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);

    auto run = runJob(job);

    EXPECT_FALSE(run->isJobDone());
    // A failed connection must not be taken for a wrong password, so no sign-in is asked for.
    EXPECT_TRUE(eventsOf(SHOW_2FA_DIALOG).empty());
    EXPECT_EQ("", storedLastRun(job.localPath));
}

// A job that has items but whose local folder is gone (renamed, deleted, not
// mounted) must not run: the halves would take every item for a deletion.
TEST_F(OfflineJobRun, JobWithItemsAndAMissingLocalFolderDoesNotRun) {
    server().writeFile("/alice/Net/keep.txt", "net");
    server().writeFile("/alice/Copy/keep.txt", "copy");
    struct Case {
        const char* remotePath;
        int syncType;
    } cases[] = {
        {"/alice/Net", FOOfflineJobData::SYNC_TWO_WAY},
        {"/alice/Backups/Missing", FOOfflineJobData::SYNC_LOCAL_TO_REMOTE}, // would create two folders
        {"/alice/Copy", FOOfflineJobData::SYNC_REMOTE_TO_LOCAL},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remotePath);
        testfe::clearPostedEvents();
        server().clearJournal();
        const std::string folder = local("kind" + std::to_string(n++));
        auto job = storeJob(c.remotePath, folder, c.syncType, "manual", true);
        Poco::File(folder).createDirectories();
        storeItem(job, "keep.txt", 1, 4);
        // The folder is moved only after the item is stored, which leaves a row that points into a
        // folder no longer there.
        Poco::File(folder).renameTo(folder + ".away");

        auto run = runJob(job);

        EXPECT_TRUE(run->isJobDone());
        // The run must not recreate the folder: an empty one would look at the next run as if
        // every item had been deleted.
        EXPECT_FALSE(Poco::File(folder).exists());
        EXPECT_EQ(0u, changingRequests());
        EXPECT_TRUE(server().exists("/alice/Net/keep.txt"));
        EXPECT_TRUE(server().exists("/alice/Copy/keep.txt"));
        EXPECT_FALSE(server().exists("/alice/Backups"));
        EXPECT_EQ("", storedLastRun(folder));
        // The item's row survives the refusal, so the job still knows its files when the folder
        // comes back.
        EXPECT_TRUE(db->getFORecord(folder + "/keep.txt"));

        FSActivityList errors;
        ASSERT_TRUE(db->activityCollectionGet(errors, "", FSActivity::TYPE_ERROR));
        // The activity log is not cleared between cases, unlike the events. n was already raised
        // above, so the first case expects 1 error and the third expects 3.
        ASSERT_EQ(static_cast<std::size_t>(n), errors.size()); // one per case so far
        ASSERT_EQ(1u, eventsOf(SHOW_NOTIFICATION).size());
        const std::string notice = eventsOf(SHOW_NOTIFICATION)[0].text;
        EXPECT_NE(std::string::npos, notice.find(folder));
        // Searches all errors for the notice, so the order in which the log returns them does not
        // matter.
        bool logged = false;
        for (const auto& e : errors)
            logged = logged || e->getMessage() == notice;
        EXPECT_TRUE(logged);
        EXPECT_FALSE(eventsOf(REFRESH_STATS).empty());
        // The job rows of earlier cases are still in the table, so the query has to name this
        // case's folder.
        EXPECT_EQ("1", offlinedbtest::scalarText(db->raw(), "select TOTALFILES from OFFLINEFOLDERS where "
                                                            "LOCALLINKPATH='" + folder + "'"));
    }
}

// With no items stored, a missing local folder means a first run and not a loss, so it is created
// instead of refused.
TEST_F(OfflineJobRun, NewJobCreatesItsMissingLocalBase) {
    server().makeFolder("/alice/Copy");
    const std::string folder = local("deeper/copy");
    auto job = storeJob("/alice/Copy", folder, FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);

    auto run = runJob(job);

    EXPECT_TRUE(run->isJobDone());
    EXPECT_TRUE(Poco::File(folder).isDirectory());
    EXPECT_NE("", storedLastRun(folder));
}

TEST_F(OfflineJobRun, LocalBaseThatCannotBeCreatedFailsTheRun) {
    server().makeFolder("/alice/Copy");
    // A regular file stands where the parent folder should be, so creating "copy" below it fails
    // whatever the permissions are.
    const std::string blocker = m_dir.put("file", "not a folder");
    auto job = storeJob("/alice/Copy", blocker + "/copy", FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);

    auto run = runJob(job);

    EXPECT_TRUE(run->isJobDone());
    EXPECT_EQ("", storedLastRun(job.localPath));
    EXPECT_EQ(0u, server().requestCount("/core/getfilelist"));
}

TEST_F(OfflineJobRun, CompletionStoresTheEndAndDurationAndReportsIt) {
    server().makeFolder("/alice/Docs");
    // The name holds characters special to XML. They must survive the statistics, which are XML,
    // and appear unescaped in the plain notice.
    const std::string folder = local("a&b<c");
    auto job = storeJob("/alice/Docs", folder, FOOfflineJobData::SYNC_LOCAL_TO_REMOTE);
    Poco::File(folder).createDirectories();
    // One second (1,000,000 microseconds) earlier, because the stored time has whole seconds: a
    // run starting at 12:00:00.7 may be stored as 12:00:00, before its exact start.
    const Poco::Timestamp before = Poco::Timestamp() - 1000000;

    auto run = runJob(job);

    EXPECT_TRUE(run->isJobDone());
    auto stored = db->getFOJobRecord(folder);
    ASSERT_TRUE(stored);
    Poco::DateTime ended;
    int zone = 0;
    ASSERT_TRUE(Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, stored->lastRun, ended, zone));
    // The parsed text carries no zone and is taken as UTC, so these bounds also require the time
    // to be stored in UTC.
    EXPECT_LE(before, ended.timestamp());
    EXPECT_GE(Poco::Timestamp(), ended.timestamp());
    EXPECT_EQ("0 secs", stored->lastRunTimeTaken);

    const auto stats = eventsOf(OFFLINE_JOB_STATS);
    ASSERT_EQ(1u, stats.size());
    std::istringstream in(stats[0].text);
    RecordList parsed = Cirvault::OrvaneXmlParser::parseOrvaneXML("stats", in);
    ASSERT_EQ(1u, parsed.size());
    EXPECT_EQ(folder, parsed[0]->get("path"));
    EXPECT_EQ("0 secs", parsed[0]->get("lastruntimetaken"));
    // The newline belongs to the value as the parser returns it.
    EXPECT_EQ("1\n", parsed[0]->get("operation"));

    const auto notices = eventsOf(SHOW_NOTIFICATION);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("Completed Folder: a&b<c; Time taken : 0 secs; ", notices[0].text);
}

TEST_F(OfflineJobRun, ARunWhoseJobRowVanishedDropsItsItemsAndVacuumsOnce) {
    server().makeFolder("/alice/Copy");
    auto job = storeJob("/alice/Copy", local("copy"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    Poco::File(job.localPath).createDirectories();
    // 300 names of over 200 characters come to more than 60,000 bytes, so the rows fill many
    // database pages. Deleting them frees whole pages, which SQLite keeps in its free list until a
    // vacuum; with few rows the last check could pass without one.
    for (int i = 0; i < 300; ++i)
        storeItem(job, "item" + std::to_string(i) + std::string(200, 'x'), 1, i);
    // The job is deleted behind the run's back (the row only, items stay).
    db->raw().ExecuteUpdate("delete from OFFLINEFOLDERS");

    auto run = runJob(job);

    EXPECT_TRUE(run->isJobDone());
    EXPECT_EQ("0", offlinedbtest::scalarText(db->raw(), "select count(*) from OBJECT"));
    // The pages of the deleted rows were given back.
    EXPECT_EQ("0", offlinedbtest::scalarText(db->raw(), "PRAGMA freelist_count"));
}

// Zero and negative counts are both left out: {-1, 0, 5, 0} gives only " 5 conflicts". The wording
// does not change for one file, hence "1 files".
TEST(OfflineJobTexts, SummaryListsOnlyPositiveCounts) {
    struct Case {
        int downloaded, uploaded, conflicts, deleted;
        const char* tail;
    } cases[] = {
        {0, 0, 0, 0, ""},
        {3, 0, 0, 0, " 3 files downloaded"},
        {0, 2, 0, 1, " 2 files uploaded 1 deleted"},
        {1, 2, 3, 4, " 1 files downloaded 2 files uploaded 3 conflicts 4 deleted"},
        {-1, 0, 5, 0, " 5 conflicts"},
    };
    for (const Case& c : cases) {
        // The fixed part ends in a space and each non-empty tail starts with one, so two spaces
        // stand before the first count. With no counts the trailing space remains.
        EXPECT_EQ(std::string("Completed Folder: Docs; Time taken : 2 mins; ") + c.tail,
                  buildJobSummary("Docs", "2 mins", c.downloaded, c.uploaded, c.conflicts, c.deleted));
    }
}

TEST(OfflineJobTexts, StatisticsValuesAreEscaped) {
    // The path holds all five characters that XML escapes. Building the text and parsing it back
    // must return them unchanged; a raw "&" or "<" would make the XML malformed.
    const std::string text = buildJobStatsText("/home/u/a&b<c>'\"", "2026-01-02 03:04:05", "1 hours", 0);
    std::istringstream in(text);
    RecordList parsed = Cirvault::OrvaneXmlParser::parseOrvaneXML("stats", in);
    ASSERT_EQ(1u, parsed.size());
    EXPECT_EQ("/home/u/a&b<c>'\"", parsed[0]->get("path"));
    EXPECT_EQ("2026-01-02 03:04:05", parsed[0]->get("lastrun"));
    EXPECT_EQ("1 hours", parsed[0]->get("lastruntimetaken"));
    EXPECT_EQ("0\n", parsed[0]->get("operation"));
}

} // namespace
