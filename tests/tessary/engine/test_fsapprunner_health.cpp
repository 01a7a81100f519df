// The client health report on real databases: its status codes and
// warnings, the records in byte order of their names, the bandwidth and
// active-hours texts, and escaping of every value.
#include "EngineTestSupport.h"
#include "OfflineJobTestSupport.h"
#include "RecordingFrontEnd.h"

#include "FSActivity.h"
#include "FSWorker.h"
#include "TestServer.h"

#include <Poco/Exception.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

using namespace Orvane::Sync;
using enginetest::EngineFixture;

namespace {

// A fixed address that the fixture hands out as the node id, so that whole reports can be compared
// as text on any machine.
const std::string MAC = "00:1a:2b:3c:4d:5e";

// Builds one expected record. Name and value go in as they are, so a caller passes the text
// already escaped, such as "a&amp;b|" for a folder named "a&b".
std::string rec(const std::string& name, const std::string& value) {
    return "<record><name>" + name + "</name><value>" + value + "</value></record>";
}

} // namespace

// Holds an engine that each test builds itself through start(), not in SetUp(), so that a test can
// first write a configuration or swap the node id source. The other helpers dereference m_engine
// and may only be called after start().
class EngineHealth : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        FSAppRunner::setNodeIdSource([] { return MAC; });
    }

    void TearDown() override {
        // The engine goes before the server its workers may still be talking to, and both go
        // before the base fixture is torn down.
        m_engine.reset();
        m_server.reset();
        EngineFixture::TearDown();
    }

    void start() {
        m_engine = construct(true);
        // With this thread stopped, no time-control evaluation can run between the settings a test
        // stores and the report it reads.
        m_engine->shutdownTimeControlThread();
    }

    void setConfig(const std::string& name, const std::string& value) {
        m_engine->m_syncDB->setConfigValue("config", name, value);
    }

    // An account as a sign-in stores it; the server is only contacted by
    // the tests that start the workers.
    void storeAccount(const std::string& url = "https://files.example.com") {
        // Both entries are needed to count as an account: with the address alone the report still
        // gives status 2 and the login warning.
        setConfig("url", url);
        setConfig("profile", "alice");
    }

    // The ASSERT only leaves this helper, not the calling test, which would go on without the
    // entry.
    void addError() {
        FSActivityPtr entry(new FSActivity(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR, "Download failed",
                                           "My Files/a.txt", ""));
        ASSERT_TRUE(m_engine->m_syncDB->activityAdd(entry));
    }

    // The report, with the status and the answer checked.
    std::string report(const std::string& expectedStatus, bool expectedAnswer = true) {
        // A value that is no status code, so a call that leaves the status untouched fails the
        // comparison below.
        std::string status = "unset";
        std::string out;
        EXPECT_EQ(expectedAnswer, m_engine->getRMCHealthStatus(status, out));
        EXPECT_EQ(expectedStatus, status);
        return out;
    }

    // Declared before the engine, so that destruction in reverse order also takes the engine down
    // first.
    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<FSAppRunner> m_engine;
};

TEST_F(EngineHealth, NoAccountGivesTheSingleWarning) {
    start();
    // Without an account the answer is false and the report shrinks to one record. Status 2 is
    // shared with the warning about missing folders, so only the answer and the text tell the two
    // apart.
    EXPECT_EQ("<tessary>" + rec("attr:Status", "WARNING: Account not logged in") + "</tessary>", report("2", false));
    // A server address alone is no account either.
    setConfig("url", "https://files.example.com");
    EXPECT_EQ("<tessary>" + rec("attr:Status", "WARNING: Account not logged in") + "</tessary>", report("2", false));
}

TEST_F(EngineHealth, FreshClient) {
    start();
    storeAccount();
    // Compared as a whole, so an extra, missing or misplaced record fails. Byte order puts a space
    // (0x20) before a colon (0x3A), hence "Backup Folders:" before "Backup:", and capitals before
    // small letters, hence the "attr:" records at the end. The two schedule records are absent
    // because neither a window nor active hours are set.
    const std::string expected = "<tessary>" + rec("Backup Folders:", "") + rec("Backup:", "0 B, 0 files") +
                                 rec("Bandwidth Limits (Alternative)", "No Rate Limits Set") +
                                 rec("Bandwidth Limits (Global)", "No Rate Limits Set") +
                                 rec("Lexora Lock On Edit:", "Enabled") + rec("Lexora:", "Enabled") +
                                 rec("Mac Address:", MAC) + rec("Offline Folders:", "") +
                                 rec("Offline:", "0 B, 0 files") + rec("Realtime:", "0 B, 0 files") +
                                 rec("Remote Management:", "Disabled") + rec("Selected Folders:", "") +
                                 rec("Sync:", "Enabled") + rec("Time Active Controls:", "Disabled") +
                                 rec("attr:Status", "") + rec("attr:accountloggedin", "1") +
                                 rec("attr:disablemyfiles", "Disabled") + "</tessary>";
    EXPECT_EQ(expected, report("0"));
}

// Limits, a window across midnight, active hours and the optional features,
// all in one report: the optional records take their places in byte order.
TEST_F(EngineHealth, EveryRecordInByteOrder) {
    // These entries are written before start() constructs the engine; the ones stored through
    // setConfig() need the open database and so come after it.
    Orvane::Data::VariantRow row;
    row["allowcentralmgmt"] = Orvane::Data::VariantField(true);
    // The two flags work in opposite directions: true here gives "Disabled" for "Lexora:", while
    // false in the next one gives "Disabled" for the lock.
    row["officehelperdisabled"] = Orvane::Data::VariantField(true);
    row["officehelperlockonedit"] = Orvane::Data::VariantField(false);
    writeConfig(row);
    start();
    storeAccount();
    // The record shows the state of the switch itself, so "1" reads "Enabled" although it turns
    // something off.
    setConfig("disablemyfiles", "1");
    setConfig("timeactivecontrolsset", "1");
    setConfig("activesyncschedule", "Custom Schedule =1,2@08:00:00-18:00:00");
    // The arguments are global upload and download, alternative upload and download, window start
    // and end, and the day. A rate of -1 becomes "No limit applied" and a day of -1 becomes
    // "Everyday". The end lies before the start and is still printed as given.
    m_engine->setBWData(100, -1, 50, -1, "22:00:00", "06:00:00", -1);
    const std::string expected =
        "<tessary>" + rec("Alternative Bandwidth Limits Schedule", "Everyday @ 22:00:00-06:00:00\n") +
        rec("Backup Folders:", "") + rec("Backup:", "0 B, 0 files") +
        rec("Bandwidth Limits (Alternative)",
            "Alternative Upload Rate Limit   : 50 KiB/s\n, Alternative Download Rate Limit : No limit applied\n") +
        rec("Bandwidth Limits (Global)",
            "Global Upload Rate Limit        : 100 KiB/s\n, Global Download Rate Limit      : No limit applied\n") +
        rec("Lexora Lock On Edit:", "Disabled") + rec("Lexora:", "Disabled") + rec("Mac Address:", MAC) +
        rec("Offline Folders:", "") + rec("Offline:", "0 B, 0 files") + rec("Realtime:", "0 B, 0 files") +
        rec("Remote Management:", "Enabled") + rec("Selected Folders:", "") + rec("Sync:", "Enabled") +
        rec("Time Active Controls:", "Enabled") +
        rec("Time Active Schedule:", "Every Monday,Every Tuesday @ 08:00:00-18:00:00") + rec("attr:Status", "") +
        rec("attr:accountloggedin", "1") + rec("attr:disablemyfiles", "Enabled") + "</tessary>";
    EXPECT_EQ(expected, report("0"));
}

// A machine without an Ethernet interface: the address lookup throws, and
// the report goes out with an empty address.
TEST_F(EngineHealth, NoEthernetAddressGivesAnEmptyOne) {
    // Replaces the source set in SetUp(). The return type has to be spelled out: a lambda that
    // only throws would deduce void, where a string is expected.
    FSAppRunner::setNodeIdSource([]() -> std::string { throw Poco::SystemException("cannot get Ethernet address"); });
    start();
    storeAccount();
    const std::string out = report("0");
    EXPECT_NE(std::string::npos, out.find(rec("Mac Address:", ""))) << out;
}

// The error entry stays stored through all the cases, yet the last three give status 0 without a
// warning, because no workers were started.
TEST_F(EngineHealth, StatusAndWarnings) {
    start();
    storeAccount();
    addError();
    // One row per combination of settings. The selected text is the escaped form with a "|" after
    // every folder, the last included: "one" and "two<" give "one|two&lt;|".
    struct Case {
        const char* what;
        const char* disableSync;
        const char* limitSync;
        std::vector<std::string> folders;
        const char* status;
        std::string warning;
        std::string selected;
    } cases[] = {
        {"sync disabled", "1", "0", {}, "1", "WARNING: Sync is disabled, nothing will be synced", ""},
        {"sync disabled wins over selective sync", "1", "1", {}, "1",
         "WARNING: Sync is disabled, nothing will be synced", ""},
        {"selective sync without folders", "0", "1", {}, "2",
         "WARNING: Selective Sync is enabled but no folders have been selected", ""},
        {"a selected folder is escaped", "0", "1", {"a&b"}, "0", "", "a&amp;b|"},
        {"folders in order", "0", "1", {"one", "two<"}, "0", "", "one|two&lt;|"},
        {"folders ignored without selective sync", "0", "0", {"one"}, "0", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setConfig("disablesync", c.disableSync);
        m_engine->m_syncDB->setConfigValue("APP", "LIMITSYNC", c.limitSync);
        // All rows share one engine, so the folders of the previous row are cleared before the new
        // ones are added.
        m_engine->m_syncDB->clearAllLimitPaths();
        m_engine->m_syncDB->addLimitPaths(c.folders);
        const std::string out = report(c.status);
        EXPECT_NE(std::string::npos, out.find(rec("attr:Status", c.warning))) << out;
        EXPECT_NE(std::string::npos, out.find(rec("Selected Folders:", c.selected))) << out;
        EXPECT_NE(std::string::npos, out.find(rec("Sync:", c.disableSync[0] == '1' ? "Disabled" : "Enabled")));
    }
}

TEST_F(EngineHealth, ActiveHoursText) {
    start();
    storeAccount();
    setConfig("timeactivecontrolsset", "1");
    // The days stand between "Custom Schedule =" and "@", and the hours after it are copied
    // unchecked, only escaped. Day 0 is Sunday, a day that is no number also reads as Sunday, and
    // -1 or 9 reads as "Everyday", so "0,x,9" gives "Every Sunday,Every Sunday,Everyday". Without
    // days the " @ " goes too; without the prefix or the "@" the text is empty.
    struct Case {
        const char* schedule;
        const char* text;
    } cases[] = {
        {"Custom Schedule =1,2@08:00:00-18:00:00", "Every Monday,Every Tuesday @ 08:00:00-18:00:00"},
        {"Custom Schedule =-1@08:00:00-18:00:00", "Everyday @ 08:00:00-18:00:00"},
        {"Custom Schedule =0,x,9@10:00:00-11:00:00", "Every Sunday,Every Sunday,Everyday @ 10:00:00-11:00:00"},
        {"Custom Schedule =@08:00:00-18:00:00", "08:00:00-18:00:00"},
        {"1,2@08:00:00-18:00:00", ""},
        {"Custom Schedule =1,2", ""},
        {"", ""},
        {"Custom Schedule =1@<b>&\"'", "Every Monday @ &lt;b&gt;&amp;&quot;&apos;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schedule);
        setConfig("activesyncschedule", c.schedule);
        const std::string out = report("0");
        // An unusable schedule still has its record, with an empty value; the record only
        // disappears when the controls are off, as checked below.
        EXPECT_NE(std::string::npos, out.find(rec("Time Active Schedule:", c.text))) << out;
    }
    setConfig("timeactivecontrolsset", "0");
    const std::string out = report("0");
    EXPECT_EQ(std::string::npos, out.find("Time Active Schedule:"));
    EXPECT_NE(std::string::npos, out.find(rec("Time Active Controls:", "Disabled")));
}

// Window times come from pushed configurations too: they are escaped, line
// feeds kept.
TEST_F(EngineHealth, BandwidthTextsAreEscaped) {
    start();
    storeAccount();
    // The limits are reversed from the other test, download set and upload open, which pins the
    // argument order. Day 3 is Wednesday.
    m_engine->setBWData(-1, 20, -1, 5, "<09:00:00", "17:00:00&", 3);
    const std::string out = report("0");
    EXPECT_NE(std::string::npos, out.find(rec("Alternative Bandwidth Limits Schedule",
                                              "Every Wednesday @ &lt;09:00:00-17:00:00&amp;\n")))
        << out;
    EXPECT_NE(std::string::npos,
              out.find(rec("Bandwidth Limits (Global)",
                            "Global Upload Rate Limit        : No limit applied\n, Global Download Rate Limit      : "
                            "20 KiB/s\n")));
}

// Folders of two-way network-folder jobs and of backup jobs, in stored
// order; remote-to-local jobs appear in neither list.
TEST_F(EngineHealth, OfflineJobFolders) {
    start();
    storeAccount();
    // The third argument decides the list: 0 goes to the offline folders, 1 to the backup folders,
    // 2 to neither. A network job is listed by its remote path, a backup job by its local one.
    FOOfflineJobData network("/EXTERNAL/share&co", dataFile("nw"), 0, true, "manual", "", "", false, false);
    FOOfflineJobData backup("/alice/backup", dataFile("b<1"), 1, true, "manual", "", "", false, false);
    FOOfflineJobData copy("/alice/copy", dataFile("copy"), 2, true, "manual", "", "", false, false);
    ASSERT_TRUE(m_engine->m_offlineDB->FOAddJobRecord(&network));
    ASSERT_TRUE(m_engine->m_offlineDB->FOAddJobRecord(&backup));
    ASSERT_TRUE(m_engine->m_offlineDB->FOAddJobRecord(&copy));
    const std::string out = report("0");
    EXPECT_NE(std::string::npos, out.find(rec("Offline Folders:", "/EXTERNAL/share&amp;co|"))) << out;
    // Only the file name is written escaped, which relies on the data folder's own path holding no
    // character that needs it.
    EXPECT_NE(std::string::npos, out.find(rec("Backup Folders:", dataFile("b&lt;1") + "|"))) << out;
}

// With the workers running, recent errors count and the statistics come
// from the databases.
TEST_F(EngineHealth, RecentErrorsOfTheRunningWorkers) {
    m_server = std::make_unique<testsrv::TestServer>(testsrv::ServerOptions());
    m_server->addAccount("alice", "secret");
    start();
    const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    storeAccount(m_server->baseUrl());
    setConfig("loginmode", "0");
    // SALT must be the very salt that ENC was encrypted with, so the two entries belong together.
    setConfig("SALT", salt);
    setConfig("ENC", encryptAES("secret", salt));
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    // Recent errors only count while the workers run, so the checks below would mean nothing
    // without them.
    ASSERT_TRUE(m_engine->isRunning());
    ASSERT_TRUE(m_engine->isOfflineManagerRunning());

    // A clean report first, so that the status 1 further down can only come from the entry added.
    std::string out = report("0");
    EXPECT_NE(std::string::npos, out.find(rec("attr:Status", ""))) << out;

    // Entries that no pass of the running workers replaces: the sync
    // worker's pass drops the error entries of its last apply and send
    // whenever it gets there, so an error entry made here could be gone
    // before the report is read. A conflict of the sync folder, and an
    // error of an offline job, each alone.
    FSActivityPtr conflict(new FSActivity(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_CONFLICT,
                                          "Conflict copy made", "My Files/a.txt", ""));
    ASSERT_TRUE(m_engine->m_syncDB->activityAdd(conflict));
    out = report("1");
    EXPECT_NE(std::string::npos, out.find(rec("attr:Status", "Recent sync errors detected"))) << out;
    // Clears the conflict, so that the next status 1 stems from the offline database alone.
    ASSERT_TRUE(m_engine->m_syncDB->activityDeleteAll());
    out = report("0");
    EXPECT_NE(std::string::npos, out.find(rec("attr:Status", ""))) << out;
    FSActivityPtr offlineError(new FSActivity(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR,
                                              "Offline job failed", m_engine->getSyncFolder() + "/a.txt", ""));
    ASSERT_TRUE(m_engine->m_offlineDB->activityAdd(offlineError));
    out = report("1");
    EXPECT_NE(std::string::npos, out.find(rec("attr:Status", "Recent sync errors detected"))) << out;

    // Selective sync without folders outranks recent errors.
    m_engine->m_syncDB->setConfigValue("APP", "LIMITSYNC", "1");
    // The offline error is still stored here, so status 2 shows which of the two wins.
    out = report("2");
    EXPECT_NE(std::string::npos,
              out.find(rec("attr:Status", "WARNING: Selective Sync is enabled but no folders have been selected")));
    m_engine->shutdownAll(true);
}

// The order comes from the map's byte-wise keys, so "B" precedes "a". An empty value keeps its
// record, and an empty map still gives the outer element.
TEST(EngineHealthDump, RecordsInMapOrder) {
    std::map<std::string, std::string> records{{"b", "2"}, {"a", "1"}, {"B", ""}};
    EXPECT_EQ("<tessary>" + rec("B", "") + rec("a", "1") + rec("b", "2") + "</tessary>", dumpHealthData(records));
    std::map<std::string, std::string> none;
    EXPECT_EQ("<tessary></tessary>", dumpHealthData(none));
}

// Without a test source the machine's own address is used; a machine
// without one gives an empty text rather than an exception.
TEST(EngineHealthNodeId, MachineAddressNeverThrows) {
    FSAppRunner::setNodeIdSource(nullptr);
    std::string id;
    EXPECT_NO_THROW(id = FSAppRunner::nodeId());
    // The result depends on the machine, so only the length is checked: six pairs of digits and
    // five separators make 17.
    if (!id.empty()) {
        EXPECT_EQ(17u, id.size());
    }
}
