// The Network Folders, Backup and Selective Sync pages on the real engine
// object in a fresh home, signed in to the test server: pages of features
// the server lacks, offline mode, what opening asks of the server, selective
// sync in the real sync database, and the central-management lock with
// apply-configuration commands queued on the server.
#include "AdvancedDialogTestSupport.h"
#include "FSActivity.h"
#include "DataSyncRecordStore.h"
#include "FSSyncRecord.h"
#include "JobPagesTestSupport.h"
#include "RealEngineTestSupport.h"
#include "RoutesRmc.h"
#include "RoutesSignIn.h"
#include "ShareModel.h"
#include "TestServer.h"
#include "Variant.h"
#include "WindowTestSupport.h"
#include "WxAdvancedSettingsDialog.h"
#include "common/TrustedTls.h"

#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/stattext.h>

namespace {

using Dialog = WxAdvancedSettingsDialog;
using Orvane::Sync::FSActivity;
using Orvane::Sync::FSActivityList;
using Orvane::Sync::FSActivityPtr;


// Opens the settings dialog on an engine that is signed in to a test server, then compares three
// things: what the widgets show, what the two databases hold and which requests the server
// received. A test signs in first through start() or startOverHttps(), seeds jobs or
// selective-sync folders into the databases, and then opens the dialog on a page. Page numbers are
// 0 for network folders, 1 for backup and 2 for selective sync. The helpers reach the server
// through server(), so they act on the one the engine is signed in to, whether plain or https.
class EngineJobPages : public ::testing::Test, protected RealEngineFixture {
protected:
    EngineJobPages() : RealEngineFixture("pages-engine", Home::Fresh) {}
    void SetUp() override {
        setUpRealEngine();
        // Set before sign-in, so each test starts with the pages available and takes features away
        // by calling status() again.
        status(allFeatures());
    }
    void TearDown() override { tearDownRealEngine(); }

    // The server has every feature of the pages.
    static testsrv::Fields allFeatures() {
        // Selective sync needs level "2" here: the feature test below expects that page to be
        // hidden at "1" and when the field is absent. The store path is what the engine later
        // returns from getBackupPath().
        return {{"allownetworkfoldersync", "1"},
                {"allowbackup", "1"},
                {"syncapilevel", "2"},
                {"mediasyncstorepath", "/alice/My Files Backup"}};
    }
    void status(const testsrv::Fields& fields) { testsrv::signInState(server()).setStatusFields(fields); }
    // Follows m_https, so it changes its answer once startOverHttps() has run. Folders and status
    // fields set before that call stay on the plain server.
    testsrv::TestServer& server() { return m_https ? *m_https : m_server; }

    // The account's server over https, which the client trusts; the
    // engine carries out apply-configuration commands only over such a
    // connection.
    void startOverHttps() {
        // The directory has to exist before the https options are built, because they are given
        // its path.
        Poco::File(m_dir.file("tls")).createDirectories();
        m_https = std::make_unique<testsrv::TestServer>(testfiles::trustedHttpsOptions(m_dir.file("tls")));
        m_https->addAccount("alice", "secret");
        // SetUp() put its status fields on the plain server. The https server is a separate object
        // with its own state, so it gets them again before the engine signs in.
        status(allFeatures());
        start();
        allowCentralManagement();
    }
    // Queues an apply-configuration command for this client that gives key
    // the value. A pushed configuration also sets the offline folders and
    // the selective-sync folders, so it carries those the engine holds.
    void queueConfiguration(const std::string& key, const std::string& value) {
        // The jobs are read from the database at each call, so the command reflects earlier
        // changes by the test, such as a schedule set to "24h" or a removed backup job.
        std::vector<Orvane::Sync::FOOfflineJobDataPtr> jobs;
        m_engine->m_offlineDB->getAllFOJobRecord(jobs);
        std::string body = "<xml><tessary><offline_folder_count>" + std::to_string(jobs.size()) +
                           "</offline_folder_count>";
        // Element names count from 1 while the vector counts from 0. With two jobs the body has a
        // count of 2, then offline_folder_1 from jobs[0] and offline_folder_2 from jobs[1].
        for (std::size_t n = 1; n <= jobs.size(); ++n) {
            const Orvane::Sync::FOOfflineJobData& job = *jobs[n - 1];
            const std::string name = "offline_folder_" + std::to_string(n);
            // Seven values separated by "|": local path, remote path, type, schedule and three
            // flags as 0 or 1. A network job starts as ".../jobs/net|/alice/net|0|1h|" and the
            // flags follow.
            body += "<" + name + ">" + job.localPath + "|" + job.remotePath + "|" + std::to_string(job.syncType) +
                    "|" + job.schedule + "|" + (job.recurse ? "1" : "0") + "|" + (job.remoteDelete ? "1" : "0") +
                    "|" + (job.sendEmail ? "1" : "0") + "</" + name + ">";
        }
        // The folder list goes along only while selective sync is on; otherwise the element is
        // left out altogether.
        if (m_engine->m_syncDB->getConfigValue("APP", "LIMITSYNC", "0") == "1") {
            std::vector<std::string> paths;
            m_engine->m_syncDB->getLimitPaths(paths);
            std::string joined;
            for (const std::string& path : paths)
                joined += (joined.empty() ? "" : "|") + path;
            body += "<limitfolders>" + joined + "</limitfolders>";
        }
        body += "<" + key + ">" + value + "</" + key + "></tessary></xml>";
        testsrv::rmcModel(server())->with([&](testsrv::RmcData& d) {
            // The command is filed under this client's id, and the engine picks it up when a
            // guarded change is made. The tests check that with rmcQueueEmpty().
            d.queue(m_clientId, "10013", body);
            return 0;
        });
    }
    void start() { startSignedIn(server().baseUrl()); }

    // Adds the row straight to the offline database, without the dialog. The tests use type 0 for
    // network jobs and 1 for backup jobs. The returned object is the one passed in, not a fresh
    // read, so tests look the row up again by its localPath to see what a page changed.
    Orvane::Sync::FOOfflineJobDataPtr addJob(const std::string& name, const std::string& remote, int syncType,
                                             const std::string& schedule = "manual") {
        auto job = std::make_shared<Orvane::Sync::FOOfflineJobData>(remote, m_dir.file("jobs") + "/" + name, syncType,
                                                                     true, schedule, "", "", false, false);
        EXPECT_TRUE(m_engine->m_offlineDB->FOAddJobRecord(job.get()));
        return job;
    }

    // The dialog has no parent window, so the returned pointer is its sole owner and the dialog
    // goes when the test's variable leaves scope.
    std::unique_ptr<Dialog> open(int page) {
        return std::make_unique<Dialog>(page, nullptr, wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize,
                                        wxDEFAULT_DIALOG_STYLE);
    }

    // Null until startOverHttps(); server() falls back to the fixture's plain server while it is.
    std::unique_ptr<testsrv::TestServer> m_https;
    AdvancedDialogHook m_hook;
};

// The engine signs in once for the whole table. Changing the status between cases still takes
// effect because opening the dialog asks the server for its status again, which the next test
// counts.
TEST_F(EngineJobPages, EachMissingFeatureHidesItsPage) {
    struct Case {
        const char* name;
        testsrv::Fields status;
        // Expected visibility of the three pages. Each case turns off exactly one, so a page that
        // follows the wrong field shows up as a mismatch.
        bool network, backup, selective; // shown
    } cases[] = {
        {"network off", {{"allownetworkfoldersync", "0"}, {"allowbackup", "1"}, {"syncapilevel", "2"}}, false, true,
         true},
        {"backup missing", {{"allownetworkfoldersync", "1"}, {"syncapilevel", "2"}}, true, false, true},
        {"backup off", {{"allownetworkfoldersync", "1"}, {"allowbackup", "0"}, {"syncapilevel", "2"}}, true, false,
         true},
        {"level 1", {{"allownetworkfoldersync", "1"}, {"allowbackup", "1"}, {"syncapilevel", "1"}}, true, true,
         false},
        {"no level", {{"allownetworkfoldersync", "1"}, {"allowbackup", "1"}}, true, true, false},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status(c.status);
        auto d = open(0);
        EXPECT_EQ(c.network, d->networkPanel()->IsShown());
        EXPECT_EQ(c.network, d->FindWindow(Dialog::ID_ADD_NETWORK)->IsShown());
        EXPECT_EQ(c.backup, d->backupPanel()->IsShown());
        EXPECT_EQ(c.backup, d->FindWindow(Dialog::ID_ADD_BACKUP)->IsShown());
        EXPECT_EQ(c.selective, d->selectivePanel()->IsShown());
        if (!c.network) {
            EXPECT_EQ(NOT_AVAILABLE, d->networkDescription()->GetLabel().utf8_string());
        }
        if (!c.backup) {
            EXPECT_EQ(NOT_AVAILABLE, d->backupNote()->GetLabel().utf8_string());
        }
        if (!c.selective) {
            EXPECT_EQ(NOT_AVAILABLE, d->selectiveDescription()->GetLabel().utf8_string());
        }
    }
}

TEST_F(EngineJobPages, OpeningOnTheNetworkPageAsksOneStatusAndOneListing) {
    server().makeFolder("/alice/net");
    start();
    addJob("net", "/alice/net", 0, "1h");
    addJob("pics", "/alice/My Files Backup/desk1/pics", 1);
    // Sign-in has made requests of its own. Clearing the journal here makes the two counts below
    // cover the opening of the dialog alone.
    server().clearJournal();
    auto d = open(0);
    EXPECT_EQ(1u, server().journalFor("/core/getsystemstatus").size());
    EXPECT_EQ(1u, server().journalFor("/core/getfilelist").size());
    ASSERT_TRUE(d->selectedJob());
    // Two jobs are stored, but the backup job must not become the network page's selection.
    EXPECT_EQ("/alice/net", d->selectedJob()->remotePath);
    EXPECT_EQ("/alice/My Files Backup", m_engine->getBackupPath());
}

TEST_F(EngineJobPages, OfflineModeListsEveryJobAndAllowsRemoteDeleteWithoutARequest) {
    server().makeFolder("/alice/net");
    // Written before start(), so that the engine already has the setting when it signs in; the
    // assertion after start() confirms that it took effect.
    writeSettings({{"advancedoffline", Orvane::Data::VariantField(true)}});
    // With this status an online dialog would hide the network page, so seeing it below shows that
    // offline mode overrides the server's answer.
    status({{"allownetworkfoldersync", "0"}});
    start();
    ASSERT_TRUE(m_engine->advancedOfflineSync());
    const auto net = addJob("net", "/alice/net", 0, "1h");
    addJob("pics", "/alice/My Files Backup/desk1/pics", 1);
    addJob("down", "/alice/down", 2);
    auto d = open(0);
    EXPECT_TRUE(d->networkPanel()->IsShown());
    // The rows were added as net, pics, down. The expected order matches the remote paths compared
    // without regard to case, where "down" comes before "My Files Backup"; a byte comparison would
    // put the capital M first. Index 2 below is therefore the net job.
    EXPECT_EQ((std::vector<std::string>{"/alice/down", "/alice/My Files Backup/desk1/pics", "/alice/net"}),
              listTexts(d.get(), Dialog::ID_NETWORK_LIST));
    selectListEntry(d.get(), Dialog::ID_NETWORK_LIST, 2);
    server().clearJournal();
    // The answer has to be queued before the click, since the click itself raises the question and
    // waits for it.
    m_hook.answerMessage(wxID_YES);
    clickCheckBox(d.get(), Dialog::ID_NETWORK_REMOTE_DELETE, true);
    EXPECT_TRUE(m_engine->m_offlineDB->getFOJobRecord(net->localPath)->remoteDelete);
    EXPECT_TRUE(server().journalFor("/core/getfilelist").empty());
    EXPECT_EQ(1u, m_hook.messages().size());
}

TEST_F(EngineJobPages, SelectiveSyncLivesInTheSyncDatabase) {
    start();
    Orvane::Sync::FSSyncDB& db = *m_engine->m_syncDB;
    db.addLimitPaths({"/alice/Docs", "/alice/Pics"});
    FSActivityPtr activity = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_DOWNLOAD, "Uploaded",
                                                          "/alice/Docs/a.txt", "");
    ASSERT_TRUE(db.activityAdd(activity));
    // Runs the query anew on every call, so the same lambda gives the count before and after the
    // switch is turned.
    auto activityRows = [&] {
        FSActivityList rows;
        db.activityCollectionGet(rows, FSActivity::TYPE_DOWNLOAD);
        return rows.size();
    };
    // Without this check the zero expected later would also pass if the row had not been stored at
    // all.
    ASSERT_EQ(1u, activityRows());
    auto d = open(2);
    clickCheckBox(d.get(), Dialog::ID_SELECTIVE_SYNC, true);
    EXPECT_EQ("1", db.getConfigValue("APP", "LIMITSYNC", ""));
    // Turning selective sync on also empties the list of download activities.
    EXPECT_EQ(0u, activityRows());
    clickCheckBox(d.get(), Dialog::ID_SELECTIVE_SYNC, false);
    EXPECT_EQ("0", db.getConfigValue("APP", "LIMITSYNC", ""));
    std::vector<std::string> kept;
    db.getLimitPaths(kept);
    // Turning the switch off changes the flag but keeps the chosen folders, so they are there when
    // it is turned on again.
    EXPECT_EQ((std::vector<std::string>{"/alice/Docs", "/alice/Pics"}), kept);
    EXPECT_TRUE(m_hook.messages().empty());
}

// A stored sync record of a file in a sync folder.
void addRecord(Orvane::Sync::FSSyncDB& db, const std::string& folder, const std::string& name) {
    // A random id per record keeps two calls from colliding in the database.
    const Poco::UUID id = Poco::UUIDGenerator::defaultGenerator().createRandom();
    Orvane::DataSync::DataSyncRecord base(id, 10, "server", 5, "client", 0, 0, "", 0);
    Orvane::Sync::FSSyncRecord record(base, 1, name, folder, folder + "/" + name, 100, 200, "", "", "friendly",
                                      folder, "Docs", "Docs/" + name, "", "", "");
    // A fatal assertion leaves just this helper, not the calling test, so the test checks the
    // record counts itself before going on.
    ASSERT_TRUE(db.FSSyncRecordAdd(&record, ""));
}

// Looks up the store by folder and by the host name in the configuration. Zero means either no
// store or an empty one, which is why the test first asserts a count of 1.
std::size_t recordsOf(Orvane::Sync::FSSyncDB& db, const std::string& folder) {
    Orvane::DataSync::DataSyncStore store;
    if (!db.getDataStore(folder, db.getConfigValue("config", "hostname", ""), store))
        return 0;
    return store.totalCount();
}

TEST_F(EngineJobPages, RemovedSelectiveFolderLosesItsRowAndItsRecordsOnly) {
    start();
    Orvane::Sync::FSSyncDB& db = *m_engine->m_syncDB;
    db.setConfigValue("APP", "LIMITSYNC", "1");
    db.addLimitPaths({"/alice/Docs", "/alice/Pics"});
    addRecord(db, "/alice/Docs", "a.txt");
    addRecord(db, "/alice/Pics", "b.jpg");
    ASSERT_EQ(1u, recordsOf(db, "/alice/Docs"));
    ASSERT_EQ(1u, recordsOf(db, "/alice/Pics"));
    auto d = open(2);
    ASSERT_EQ((std::vector<std::string>{"/alice/Docs", "/alice/Pics"}), listTexts(d.get(), Dialog::ID_SELECTIVE_LIST));
    // Entry 0 is /alice/Docs, as the list check above has established.
    selectListEntry(d.get(), Dialog::ID_SELECTIVE_LIST, 0);
    clickButton(d.get(), Dialog::ID_SELECTIVE_REMOVE);
    std::vector<std::string> left;
    db.getLimitPaths(left);
    EXPECT_EQ(std::vector<std::string>{"/alice/Pics"}, left);
    EXPECT_EQ(0u, recordsOf(db, "/alice/Docs"));
    EXPECT_EQ(1u, recordsOf(db, "/alice/Pics"));
    // Removing one of two folders leaves selective sync switched on.
    EXPECT_EQ("1", db.getConfigValue("APP", "LIMITSYNC", ""));
}

// The refused pass runs first because it must leave the jobs, the folder and the switch as they
// were, which gives the second pass the same starting point. The allowed pass removes the backup
// job and the folder, so it has to come last.
TEST_F(EngineJobPages, QueuedConfigurationDecidesEachGuardedChange) {
    const char* const LOCKED = "Centralized Configuration is being applied. Settings cannot be changed. \n Please "
                               "contact your administrator for assistance.";
    // Must precede makeFolder() and shareModel(), which would otherwise act on the plain server.
    startOverHttps();
    server().makeFolder("/alice/net");
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) {
        d.listingMetaFields["/alice/net"] = {{"enableremotedeletesync", "1"}};
        return 0;
    });
    Orvane::Sync::FOOfflineDB& jobs = *m_engine->m_offlineDB;
    Orvane::Sync::FSSyncDB& db = *m_engine->m_syncDB;
    const auto net = addJob("net", "/alice/net", 0, "1h");
    const auto pics = addJob("pics", "/alice/My Files Backup/desk1/pics", 1, "2h");
    db.setConfigValue("APP", "LIMITSYNC", "1");
    db.addLimitPaths({"/alice/Docs"});
    // One dialog serves both passes, so a new configuration has to be noticed at the moment of a
    // change and not just when the dialog opens.
    auto d = open(0);

    for (const char* value : {"0", "1"}) {
        const bool allowed = std::string(value) == "1";
        SCOPED_TRACE(std::string("value ") + value);
        // Checks one guarded change. The queue must be empty, meaning the change made the engine
        // fetch the command. When refused, the lock message must be the only box; when allowed,
        // other boxes may appear but not that one. Clearing at the end lets the next change start
        // from an empty list.
        auto warned = [&](const char* what) {
            SCOPED_TRACE(what);
            EXPECT_TRUE(rmcQueueEmpty(server()));
            if (allowed) {
                for (const std::string& m : m_hook.messages())
                    EXPECT_NE(LOCKED, m);
            } else {
                EXPECT_EQ(std::vector<std::string>{LOCKED}, m_hook.messages());
            }
            m_hook.clear();
        };

        d->notebook()->SetSelection(0);
        queueConfiguration("allowuserconfigfornwfolders", value);
        // Entry 6 is "24h" and entry 2 is "1h". A refused choice must also jump back to entry 2,
        // so that the page agrees with the unchanged row.
        chooseEntry(d.get(), Dialog::ID_NETWORK_SCHEDULE, 6);
        warned("network schedule");
        EXPECT_EQ(allowed ? "24h" : "1h", jobs.getFOJobRecord(net->localPath)->schedule);
        EXPECT_EQ(allowed ? 6 : 2, choiceSelection(d.get(), Dialog::ID_NETWORK_SCHEDULE));
        queueConfiguration("allowuserconfigfornwfolders", value);
        // Queued in both passes, though the question is expected only when the change is allowed.
        // In the refused pass the lock message has to stand alone.
        m_hook.answerMessage(wxID_YES);
        clickCheckBox(d.get(), Dialog::ID_NETWORK_REMOTE_DELETE, true);
        if (allowed) {
            EXPECT_EQ(1u, m_hook.messages().size()); // the question
            m_hook.clear();
        }
        warned("remote delete");
        EXPECT_EQ(allowed, isChecked(d.get(), Dialog::ID_NETWORK_REMOTE_DELETE));
        EXPECT_EQ(allowed, jobs.getFOJobRecord(net->localPath)->remoteDelete);

        d->notebook()->SetSelection(1);
        queueConfiguration("allowuserconfigforbackup", value);
        clickCheckBox(d.get(), Dialog::ID_BACKUP_EMAIL, true);
        warned("email");
        EXPECT_EQ(allowed, isChecked(d.get(), Dialog::ID_BACKUP_EMAIL));
        EXPECT_EQ(allowed, jobs.getFOJobRecord(pics->localPath)->sendEmail);
        if (allowed) {
            // Each fetch empties the queue, so every guarded change needs a command of its own.
            queueConfiguration("allowuserconfigforbackup", value);
            clickButton(d.get(), Dialog::ID_BACKUP_REMOVE);
            warned("backup remove");
            EXPECT_FALSE(jobs.getFOJobRecord(pics->localPath));
        } else {
            queueConfiguration("allowuserconfigforbackup", value);
            clickButton(d.get(), Dialog::ID_BACKUP_REMOVE);
            warned("backup remove");
            EXPECT_TRUE(jobs.getFOJobRecord(pics->localPath));
        }

        d->notebook()->SetSelection(2);
        queueConfiguration("allowuserconfigforlimitsync", value);
        selectListEntry(d.get(), Dialog::ID_SELECTIVE_LIST, 0);
        clickButton(d.get(), Dialog::ID_SELECTIVE_REMOVE);
        warned("selective remove");
        std::vector<std::string> paths;
        db.getLimitPaths(paths);
        EXPECT_EQ(allowed ? std::vector<std::string>{} : std::vector<std::string>{"/alice/Docs"}, paths);
        queueConfiguration("allowuserconfigforlimitsync", value);
        // The box starts ticked, since the flag was set to "1" before the dialog opened. A refused
        // click must put the tick back and leave the stored "1" alone.
        clickCheckBox(d.get(), Dialog::ID_SELECTIVE_SYNC, false);
        warned("selective switch");
        EXPECT_EQ(!allowed, isChecked(d.get(), Dialog::ID_SELECTIVE_SYNC));
        EXPECT_EQ(allowed ? "0" : "1", db.getConfigValue("APP", "LIMITSYNC", ""));
    }
}

} // namespace
