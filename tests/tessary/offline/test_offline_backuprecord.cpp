// The backup record sent after a backup run, and the small text and path
// helpers of the job run.
#include "OfflineJobTestSupport.h"

#include "FSEvents.h"
#include "LogCapture.h"
#include "SyncModel.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace Orvane::Sync;
using offlinejobtest::OfflineJobFixture;

namespace {

// Fixture for both levels of test: some call sendBackupRecord directly with a job built in place,
// others run a whole job. Either way the result is judged by what the test server received and
// what was logged, as the call's outcome is not returned to the tests.
class BackupRecord : public OfflineJobFixture {
protected:
    std::shared_ptr<Cirvault::CVConnector> signedIn() {
        bool ok = false;
        auto connection = initializeConnectionToServer(settings, ok, true);
        EXPECT_TRUE(ok);
        return connection;
    }

    // The decoded fields of every backup record the server received.
    std::vector<std::map<std::string, std::string>> received() {
        // The fields are copied out inside the callback, so a test holds a snapshot: records sent
        // after this call do not appear in it.
        return testsrv::syncModel(server())->with([](testsrv::SyncKnobs& k) {
            std::vector<std::map<std::string, std::string>> out;
            for (const auto& call : k.calls) {
                if (call.route == "/app/backup/addbackuprecord")
                    out.push_back(call.fields);
            }
            return out;
        });
    }

    // The answer stays set in the server's model until the next call replaces it.
    void answerWith(const std::string& result) {
        testsrv::syncModel(server())->with([&](testsrv::SyncKnobs& k) { k.backupResult = result; });
    }
};

TEST_F(BackupRecord, FieldsInOrderWithEveryTextValueEncoded) {
    set(Cirvault::RMC_CLIENT_ID, "a&b=c");
    set("friendlyname", "My PC: 1");
    // The local path ends in a slash on purpose: it leaves the set name empty while the folder is
    // sent without the slash. The last argument is the e-mail choice, sent as "1" here and as "0"
    // where a job passes false.
    FOOfflineJobData job("/alice/Backups/PC1", "/home/u/Photos/", 1, true, "manual", "", "", false, true);

    sendBackupRecord(*signedIn(), settings, job, 12);

    // The raw body is needed here because the decoded fields sit in a map sorted by key, which
    // loses both the order sent and the encoding.
    const auto sent = server().journalFor("/app/backup/addbackuprecord");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("POST", sent[0].method);
    EXPECT_EQ((std::vector<std::string>{"remote_client_id", "device_name", "backup_set_name",
                                        "backup_set_local_folder", "backup_set_filestats", "send_email"}),
              conntest::formFieldNames(sent[0].body));
    EXPECT_EQ("My%20PC%3A%201", conntest::rawFormValue(sent[0].body, "device_name"));
    EXPECT_EQ("12", conntest::rawFormValue(sent[0].body, "backup_set_filestats"));
    EXPECT_EQ("1", conntest::rawFormValue(sent[0].body, "send_email"));

    const auto fields = received();
    ASSERT_EQ(1u, fields.size());
    // Sent unencoded, this value would split at "&" into remote_client_id "a" and an extra field
    // "b" with "c"; the count of six below would then fail too.
    EXPECT_EQ("a&b=c", fields[0].at("remote_client_id"));
    EXPECT_EQ("My PC: 1", fields[0].at("device_name"));
    // A path ending in its separator names an empty set.
    EXPECT_EQ("", fields[0].at("backup_set_name"));
    EXPECT_EQ("/home/u/Photos", fields[0].at("backup_set_local_folder"));
    EXPECT_EQ(6u, fields[0].size());
}

TEST_F(BackupRecord, FailedRunSendsMinusOneWithoutEmail) {
    FOOfflineJobData job("/alice/Backups/PC1", "/home/u/Photos", 1, true, "manual", "", "", false, false);

    sendBackupRecord(*signedIn(), settings, job, -1);

    const auto fields = received();
    ASSERT_EQ(1u, fields.size());
    EXPECT_EQ("Photos", fields[0].at("backup_set_name"));
    EXPECT_EQ("-1", fields[0].at("backup_set_filestats"));
    EXPECT_EQ("0", fields[0].at("send_email"));
}

TEST_F(BackupRecord, ReplyIsJudgedAndOnlyLogged) {
    const std::string failure = "OfflineJobActivity:: AddBackup Record Remote Call Failed ";
    // status and body are used only when result is null, and line only when errorLines is above 0.
    struct Case {
        const char* description;
        const char* result; // the server's "result"; nullptr: the reply below
        int status;
        std::string body;
        std::size_t errorLines;
        const char* line;
    } cases[] = {
        {"true passes", "true", 200, "", 0, ""},
        {"1 passes", "1", 200, "", 0, ""},
        {"0 fails", "0", 200, "", 1, failure.c_str()},
        {"false fails", "false", 200, "", 1, failure.c_str()},
        {"an empty reply says nothing", nullptr, 200, "", 0, ""},
        {"a reply without records says nothing", nullptr, 200, "<commands></commands>", 0, ""},
        {"a bad status", nullptr, 500, "", 1, "addBackupRecord Bad HTTP Status, Timeout? "},
    };
    auto connection = signedIn();
    FOOfflineJobData job("/alice/Backups/PC1", "/home/u/Photos", 1, true, "manual", "", "", false, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        if (c.result)
            answerWith(c.result);
        else
            server().setFault("/app/backup/addbackuprecord", testsrv::Fault::withStatus(c.status, c.body));
        // A new capture for each case, so that the count below does not include lines of the cases
        // before it.
        testsrv::LogCapture log("Sync");

        sendBackupRecord(*connection, settings, job, 3);

        // A fault left in place would also answer the next case, whatever result that one sets.
        server().clearFaults();
        std::size_t errors = 0;
        // Poco numbers its priorities from the most severe up, so "at most PRIO_ERROR" counts
        // errors and anything worse, but no warnings.
        for (const auto& line : log.lines())
            errors += line.priority <= Poco::Message::PRIO_ERROR ? 1 : 0;
        EXPECT_EQ(c.errorLines, errors) << log.text();
        if (c.errorLines > 0) {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
        }
    }
    // One request for each of the seven cases: neither a failing result nor the status 500 makes
    // the call send its record again.
    EXPECT_EQ(7u, server().requestCount("/app/backup/addbackuprecord"));
}

TEST_F(BackupRecord, NotSignedInSendsNothing) {
    // Built directly instead of through signedIn(), so no sign-in has taken place on this
    // connection.
    Cirvault::CVConnector connection(settings, false, "Tessary");
    FOOfflineJobData job("/alice/Backups/PC1", "/home/u/Photos", 1, true, "manual", "", "", false, false);
    testsrv::LogCapture log("Sync");

    sendBackupRecord(connection, settings, job, 3);

    EXPECT_EQ(0u, server().requestCount("/app/backup/addbackuprecord"));
    EXPECT_TRUE(log.contains("addBackupRecord ERROR Preparing HTTP"));
}

TEST_F(BackupRecord, CompletedBackupRunSendsOneRecord) {
    server().makeFolder("/alice/Docs");
    auto job = storeJob("/alice/Docs", local("Docs"), FOOfflineJobData::SYNC_LOCAL_TO_REMOTE);
    Poco::File(job.localPath).createDirectories();

    auto run = runJob(job);

    EXPECT_TRUE(run->isJobDone());
    const auto fields = received();
    ASSERT_EQ(1u, fields.size());
    // Nothing to send and nothing sent: a successful run of 0 files.
    EXPECT_EQ("0", fields[0].at("backup_set_filestats"));
    EXPECT_EQ("Docs", fields[0].at("backup_set_name"));
}

TEST_F(BackupRecord, StoppedRunSendsNone) {
    server().makeFolder("/alice/Docs");
    auto job = storeJob("/alice/Docs", local("Docs"), FOOfflineJobData::SYNC_LOCAL_TO_REMOTE);
    Poco::File(job.localPath).createDirectories();
    // The delayed listing keeps the run busy long enough for killJob to reach it midway.
    server().setFault("/core/getfilelist", testsrv::Fault::delay(1500));

    offlinejobtest::TestJobRun run(settings, job, db, true);
    run.activity().start();
    // Stopping before the listing was asked for would only test a run that had not yet begun its
    // work.
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return server().requestCount("/core/getfilelist") > 0; }));
    run.killJob();
    // The run's thread must have ended before the checks, or a record sent late would be missed.
    run.activity().wait();

    EXPECT_TRUE(run.isJobDone());
    EXPECT_EQ(0u, server().requestCount("/app/backup/addbackuprecord"));
    EXPECT_EQ("", storedLastRun(job.localPath));
    EXPECT_TRUE(eventsOf(OFFLINE_JOB_STATS).empty());
}

// ---- Helper tables ----

TEST(OfflineJobHelpers, BackupSetName) {
    // The name is what follows the last separator, but a separator at the very start does not
    // count: "/Photos" and "/" stay whole. A bare drive gives its letter and "_Drive", with or
    // without the backslash.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/Photos", "Photos"},
        {"/home/u/Photos/", ""},
        {"C:\\", "C_Drive"},
        {"C:", "C_Drive"},
        {"/Photos", "/Photos"},
        {"/", "/"},
        {"Photos", "Photos"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, backupSetName(c.first)) << c.first;
}

TEST(OfflineJobHelpers, TimeTaken) {
    // Keys are whole seconds. Seconds are shown up to 120, minutes up to 3659 and hours from 3660,
    // each division rounding down: 3659 / 60 gives 60 and 7199 / 3600 gives 1.
    const std::pair<Poco::UInt64, const char*> cases[] = {
        {0, "0 secs"},           {120, "120 secs"},     {121, "2 mins"},
        {3659, "60 mins"},       {3660, "1 hours"},     {7199, "1 hours"},
        {7200, "2 hours"},
    };
    // The argument is in microseconds; the added 999999 shows that a started second is dropped, so
    // 120.999999 seconds still reads "120 secs".
    for (const auto& c : cases)
        EXPECT_EQ(c.second, OfflineJobActivity::getTimeTakenStr(c.first * 1000000 + 999999)) << c.first;
}

TEST(OfflineJobHelpers, TrimName) {
    // 20 + 5 + 20 characters: with a limit of 40, half of it is kept at each end and the five
    // digits give way to the dots.
    const std::string t45 = "abcdefghijklmnopqrst" "12345" "ABCDEFGHIJKLMNOPQRST";
    struct Case {
        std::string text;
        std::size_t limit;
        // The limit is where trimming starts, not the longest result: 39 characters stay, while 40
        // become 20 + 3 + 20 = 43. An odd limit is halved rounding down, so 41 also keeps 20 at
        // each end.
        std::string expected;
    } cases[] = {
        {t45, 40, "abcdefghijklmnopqrst...ABCDEFGHIJKLMNOPQRST"},
        {std::string(39, 'x'), 40, std::string(39, 'x')},
        {std::string(20, 'a') + std::string(20, 'b'), 40, std::string(20, 'a') + "..." + std::string(20, 'b')},
        {std::string(41, 'y'), 41, std::string(20, 'y') + "..." + std::string(20, 'y')},
        {"", 40, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, FOTrimName(c.text, c.limit)) << c.text;
}

// At most one separator goes, of either kind, and a lone "/" stays, as removing it would leave no
// path.
TEST(OfflineJobHelpers, RemoveEndingSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/", "/a/b"}, {"/a//", "/a/"}, {"/", "/"}, {"", ""}, {"a\\", "a"}, {"/a/b", "/a/b"}, {"ab", "ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, FORemoveEndingSlash(c.first)) << c.first;
}

TEST(OfflineJobHelpers, TranslatePaths) {
    // The local base may be given with or without its ending slash; the result has exactly one
    // slash at the join.
    EXPECT_EQ("/alice/R/x/y.txt", FOTranslateToRemotePath("/l/base/x/y.txt", "/alice/R", "/l/base/"));
    EXPECT_EQ("/alice/R", FOTranslateToRemotePath("/l/base", "/alice/R", "/l/base"));
    EXPECT_EQ("/l/base/x/y.txt", FOTranslateToNativePath("/alice/R/x/y.txt", "/alice/R", "/l/base/"));
    EXPECT_EQ("/l/base", FOTranslateToNativePath("/alice/R/", "/alice/R", "/l/base"));
    // A path shorter than the root it is measured against ("/l" against "/l/base") throws instead
    // of giving a made-up path.
    EXPECT_THROW(FOTranslateToRemotePath("/l", "/alice/R", "/l/base"), std::out_of_range);
    EXPECT_THROW(FOTranslateToNativePath("/a", "/alice/R", "/l/base"), std::out_of_range);
}

} // namespace
