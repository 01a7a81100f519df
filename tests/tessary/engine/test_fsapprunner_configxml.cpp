// Configuration documents on a real engine (real "syncclient.db",
// "offline.db" and settings file in a temporary home): the exported bytes,
// documents that match the client changing nothing, and what each key of an
// applied document changes.
#include "common/TextFiles.h"
#include "EngineTestSupport.h"
#include "RecordingFrontEnd.h"

#include "FSEvents.h"
#include "LogCapture.h"

#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <set>

using namespace Orvane::Sync;
using enginetest::EngineFixture;
using enginetest::countEvents;

namespace {

using testfiles::readText;

// Builds a settings document from key and value pairs. The map sorts by key, so elements stand in
// name order whatever order a test writes them in. Values go in unescaped, so a test that needs &
// or < in a value must escape it itself. {"maxthreads", "8"} gives
// <xml><tessary><maxthreads>8</maxthreads></tessary></xml>.
std::string document(const std::map<std::string, std::string>& keys) {
    std::string doc = "<xml><tessary>";
    for (const auto& k : keys)
        doc += "<" + k.first + ">" + k.second + "</" + k.first + ">";
    return doc + "</tessary></xml>";
}

} // namespace

// The notice read back gives each change whole, its value as the notice
// shows it (escaped, one line); texts that are not such a notice give none.
TEST(ConfigAppliedNotice, EachChangeIsReadBackWhole) {
    // Each value would trip a reader that splits at commas or quotes: a comma followed by another
    // setting's name, a quoted word, a backslash right before the closing quote, a right-to-left
    // override (U+202E) with a line break, and no text at all. Names may hold blanks, as "offline
    // folder added" does.
    const std::vector<ConfigChange> changes = {
        {"altbwfromtime", "10:00, deleteapprovalpct 5, skipdeleteapproval 0"},
        {"checkmodtime", "a \"quoted\", value"},
        {"checkcrc", "C:\\dir\\"},
        {"offline folder added", "/home/u/rlo\xE2\x80\xAEtxt.exe\nnext"},
        {"deleteapprovaltimediff", ""},
        {"selective sync", "off"},
    };
    const std::string notice = configAppliedNotice(changes);
    EXPECT_EQ(std::string(CONFIG_APPLIED_NOTICE) +
                  "altbwfromtime \"10:00, deleteapprovalpct 5, skipdeleteapproval 0\", "
                  "checkmodtime \"a \\\"quoted\\\", value\", checkcrc \"C:\\\\dir\\\\\", "
                  "offline folder added \"/home/u/rlo\\u202Etxt.exe\\nnext\", deleteapprovaltimediff \"\", "
                  "selective sync \"off\"" +
                  CONFIG_APPLIED_NOTICE_END,
              notice);
    std::vector<ConfigChange> read;
    ASSERT_TRUE(configAppliedChanges(notice, read));
    const std::vector<ConfigChange> shown = {
        {"altbwfromtime", "10:00, deleteapprovalpct 5, skipdeleteapproval 0"},
        {"checkmodtime", "a \\\"quoted\\\", value"},
        {"checkcrc", "C:\\\\dir\\\\"},
        {"offline folder added", "/home/u/rlo\\u202Etxt.exe\\nnext"},
        {"deleteapprovaltimediff", ""},
        {"selective sync", "off"},
    };
    EXPECT_EQ(shown, read);

    const std::string begin = CONFIG_APPLIED_NOTICE;
    const std::string end = CONFIG_APPLIED_NOTICE_END;
    // In turn: another notice, a notice with no change, a value without quotes, a value without
    // its closing quote, two changes without a comma between them, a missing end, and text before
    // the beginning.
    for (const std::string& text : {std::string("Lock Successful"), begin + end, begin + "maxthreads 4" + end,
                                    begin + "maxthreads \"4" + end, begin + "maxthreads \"4\" showlocks \"1\"" + end,
                                    begin + "maxthreads \"4\"", "x" + begin + "maxthreads \"4\"" + end}) {
        SCOPED_TRACE(text);
        // Filled beforehand, so that the check for an empty list proves a failed read clears its
        // output and does not just leave it alone.
        read = {{"left", "over"}};
        EXPECT_FALSE(configAppliedChanges(text, read));
        EXPECT_TRUE(read.empty());
    }
}

// Runs documents through a real engine. The helpers put the state before a document straight into
// the engine's databases, load() applies the document the way the engine receives it, and the
// tests then compare the databases, the settings file and the events recorded by the front end.
class EngineConfigXml : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Cleared before the engine is built, so an event posted during construction would still
        // be in the list. A test that counts events without clearing again also relies on
        // construction posting none.
        testfe::clearPostedEvents();
        m_engine = construct(true);
    }
    void TearDown() override {
        // Destroyed here because a member would otherwise live until after the base's TearDown,
        // and the engine would outlast the fixture it was built on.
        m_engine.reset();
        EngineFixture::TearDown();
    }

    std::string home(const std::string& relative) { return homeFolder() + "/" + relative; }

    // Stores a job without going through a document. The job's constructor takes the remote path
    // first, this helper the local one. A failed assertion ends only this helper, and the calling
    // test goes on.
    void addJob(const std::string& local, const std::string& remote, int type, bool sendEmail = false,
                const std::string& lastRun = "") {
        FOOfflineJobData job(remote, local, type, true, "manual", lastRun, "", false, sendEmail);
        ASSERT_TRUE(m_engine->m_offlineDB->FOAddJobRecord(&job));
    }
    std::vector<FOOfflineJobDataPtr> jobs() {
        std::vector<FOOfflineJobDataPtr> out;
        // An EXPECT and not an ASSERT, since an ASSERT can only be used in a function that returns
        // nothing. After a failed read the test is marked as failed and continues with whatever
        // was read.
        EXPECT_TRUE(m_engine->m_offlineDB->getAllFOJobRecord(out));
        return out;
    }
    // As a set, the result says which folders have a job but not how many jobs there are or in
    // which order; tests that need those use jobs().
    std::set<std::string> jobLocals() {
        std::set<std::string> out;
        for (const auto& j : jobs())
            out.insert(j->localPath);
        return out;
    }
    // Switches selective sync on and adds to the stored folders without replacing them, so a test
    // that needs exactly these folders clears the list first.
    void setLimits(const std::vector<std::string>& folders) {
        m_engine->m_syncDB->setConfigValue("APP", "LIMITSYNC", "1");
        m_engine->m_syncDB->addLimitPaths(folders);
    }
    std::vector<std::string> limits() {
        std::vector<std::string> out;
        m_engine->m_syncDB->getLimitPaths(out);
        return out;
    }
    // A missing row reads as "0", so selective sync that was never set counts as off.
    std::string limitSync() { return m_engine->m_syncDB->getConfigValue("APP", "LIMITSYNC", "0"); }
    void load(const std::map<std::string, std::string>& keys) { m_engine->loadConfigFromXML(document(keys)); }
    // Reads the file from disk at each call, so the tests see what was really saved and not what
    // the engine holds in memory. A row taken before a load does not show that load's changes.
    Orvane::Data::VariantRow settingsFile() {
        Orvane::Data::VariantRow row;
        EXPECT_TRUE(row.read(configPath()));
        return row;
    }

    std::unique_ptr<FSAppRunner> m_engine;
};

TEST_F(EngineConfigXml, ExportIsTheGoldenDocument) {
    const std::string out = m_dir.file("export.xml");
    m_engine->exportConfigXML(out);
    // The comparison is byte for byte, including the uneven line ends: the xml and tessary tags
    // are followed by \r\n\n, the value elements by \r\n only.
    EXPECT_EQ("<xml>\r\n\n<tessary>\r\n\n<offline_folder_count>0</offline_folder_count>\r\n</tessary>\r\n\n"
              "</xml>\r\n\n",
              readText(out))
        << "selective sync off and no jobs: no limitfolders, a count of 0";

    m_engine->m_syncDB->addLimitPaths({"/alice/a&b"});
    m_engine->exportConfigXML(out);
    EXPECT_EQ(std::string::npos, readText(out).find("limitfolders")) << "folders stored, selective sync off";

    m_engine->m_syncDB->setConfigValue("APP", "LIMITSYNC", "1");
    // Added to the folder stored above, so the export must list both.
    m_engine->m_syncDB->addLimitPaths({"/alice/c"});
    addJob("/home/u/nw", "/EXTERNAL/x<y", 0, true);
    addJob("/home/u/bk", "/alice/bk", 1);
    m_engine->exportConfigXML(out);
    // Every folder in limitfolders is followed by a separator, the last one too. Jobs are numbered
    // from 1 in the order they were added, with the fields local, remote, type, schedule, two
    // flags and send e-mail. Only the first job was added with e-mail, so its entry ends in 1 and
    // the second in 0. The last run is not exported.
    EXPECT_EQ("<xml>\r\n\n<tessary>\r\n\n<limitfolders>/alice/a&amp;b|/alice/c|</limitfolders>\r\n"
              "<offline_folder_count>2</offline_folder_count>\r\n"
              "<offline_folder_1>/home/u/nw|/EXTERNAL/x&lt;y|0|manual|1|0|1</offline_folder_1>\r\n"
              "<offline_folder_2>/home/u/bk|/alice/bk|1|manual|1|0|0</offline_folder_2>\r\n"
              "</tessary>\r\n\n</xml>\r\n\n",
              readText(out));
}

TEST_F(EngineConfigXml, TheExportAppliedAndAnyDocumentAppliedTwiceChangeNothing) {
    setLimits({"/alice/a&b", "/alice/c"});
    // The last runs are what shows a rewrite: an update empties them, as OfflineJobCases checks,
    // and the document cannot restore them because the export leaves them out.
    addJob(home("nw"), "/EXTERNAL/x", 0, false, "2026-01-01 10:00:00");
    addJob(home("bk"), "/alice/bk", 1, true, "2026-01-02 10:00:00");
    const std::string out = m_dir.file("export.xml");
    m_engine->exportConfigXML(out);
    const std::string before = readText(configPath());

    m_engine->loadConfigFromXML(readText(out));
    EXPECT_TRUE(testfe::postedEvents().empty());
    EXPECT_EQ((std::vector<std::string>{"/alice/a&b", "/alice/c"}), limits());
    ASSERT_EQ(2u, jobs().size());
    EXPECT_EQ("2026-01-01 10:00:00", jobs()[0]->lastRun) << "an unchanged job is not rewritten";
    EXPECT_EQ(before, readText(configPath()));

    // Differs from the stored state in its folders and its jobs, so the first apply has real work
    // to do and the second can be measured against it.
    const std::map<std::string, std::string> doc = {
        {"limitfolders", "/alice/z|/alice/y"},
        {"offline_folder_count", "1"},
        {"offline_folder_1", home("docs") + "|/alice/docs|2|1h|1|1|0"},
        {"currentlanguage", "GERMAN"},
        {"maxthreads", "8"},
        {"skipdeleteapproval", "1"},
        {"timeactivecontrolsset", "1"},
        {"activesync_daysofweek", "1,2"},
        {"activesync_timeofday", "08:00:00-17:00:00"},
        {"globalbwforupload", "300"},
    };
    load(doc);
    // One event for the whole document, however many of its keys changed something.
    EXPECT_EQ(1, countEvents(SETTINGS_CHANGED));
    testfe::clearPostedEvents();
    const std::string afterFirst = readText(configPath());
    load(doc);
    EXPECT_TRUE(testfe::postedEvents().empty()) << "the second apply posts nothing";
    EXPECT_EQ(afterFirst, readText(configPath()));
    // The document lists one job, so the two stored before are gone and only this one is left.
    EXPECT_EQ(std::set<std::string>{home("docs")}, jobLocals());
}

TEST_F(EngineConfigXml, SelectiveSyncCases) {
    // on and stored are the state before the document. hasKey tells a document without
    // limitfolders from one that brings it, since leaving the key out switches selective sync off
    // while an empty list keeps it on.
    struct Case {
        const char* what;
        bool on;
        std::vector<std::string> stored;
        bool hasKey;
        std::string value;
        std::string wantSync;
        std::set<std::string> wantFolders;
        bool wantChange;
    };
    // In the [a,a] case both lists have two entries and each pushed folder is already stored, so
    // neither comparing the counts nor looking up the pushed folders would notice that /alice/b
    // has gone.
    const std::vector<Case> cases = {
        {"switch on", false, {}, true, "/alice/a|/alice/b", "1", {"/alice/a", "/alice/b"}, true},
        {"switch off", true, {"/alice/a"}, false, "", "0", {}, true},
        {"only a separator empties the list", true, {"/alice/a"}, true, "|", "1", {}, true},
        {"same folders in another order", true, {"/alice/a", "/alice/b"}, true, "/alice/b|/alice/a", "1",
         {"/alice/a", "/alice/b"}, false},
        {"[a,a] against [a,b]", true, {"/alice/a", "/alice/b"}, true, "/alice/a|/alice/a", "1", {"/alice/a"},
         true},
        {"off and no key", false, {}, false, "", "0", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one engine. Adding folders does not remove old ones, so without this a
        // case would start with the folders of the one before.
        m_engine->m_syncDB->clearAllLimitPaths();
        m_engine->m_syncDB->setConfigValue("APP", "LIMITSYNC", c.on ? "1" : "0");
        m_engine->m_syncDB->addLimitPaths(c.stored);
        testfe::clearPostedEvents();
        // No jobs are stored, so a count of 0 changes nothing and a SETTINGS_CHANGED event can
        // only come from selective sync.
        std::map<std::string, std::string> doc = {{"offline_folder_count", "0"}};
        if (c.hasKey)
            doc["limitfolders"] = c.value;
        load(doc);
        EXPECT_EQ(c.wantSync, limitSync());
        const std::vector<std::string> now = limits();
        // Compared as sets, so the order does not matter and a folder stored twice counts once.
        EXPECT_EQ(c.wantFolders, std::set<std::string>(now.begin(), now.end()));
        EXPECT_EQ(c.wantChange ? 1 : 0, countEvents(SETTINGS_CHANGED));
    }

    // Left to the user: nothing changes.
    m_engine->m_syncDB->clearAllLimitPaths();
    setLimits({"/alice/a"});
    load({{"allowuserconfigforlimitsync", "1"}, {"limitfolders", "/alice/q"}});
    EXPECT_EQ(std::vector<std::string>{"/alice/a"}, limits());
    EXPECT_TRUE(m_engine->userCanChangeSelectiveSync());
}

TEST_F(EngineConfigXml, OfflineJobCases) {
    addJob(home("nw"), "/EXTERNAL/nw", 0);
    addJob(home("bk"), "/alice/bk", 1, false, "2026-01-01 10:00:00");

    // Malformed entries and counts keep every job.
    for (const auto& doc : std::vector<std::map<std::string, std::string>>{
             {{"offline_folder_count", "1"}, {"offline_folder_1", home("nw") + "|/EXTERNAL/nw|0|manual|1|0"}},
             {{"offline_folder_count", "2"}, {"offline_folder_1", home("nw") + "|/EXTERNAL/nw|0|manual|1|0|0"}},
             {{"offline_folder_count", "many"}},
             {{"offline_folder_count", "-1"}},
         }) {
        // The first entry has six fields instead of seven, and the second document counts two
        // entries but brings one. None of the four names the job "bk", so it would be lost if a
        // document were applied as far as it could be read.
        load(doc);
        EXPECT_EQ((std::set<std::string>{home("nw"), home("bk")}), jobLocals());
    }

    // "1,234" reads as 1234: the first missing entry stops the step.
    load({{"offline_folder_count", "1,234"},
          {"offline_folder_1", home("nw") + "|/EXTERNAL/nw|0|manual|1|0|0"}});
    // The one entry present names only "nw". Both jobs remain because nothing is removed until
    // every counted entry has been read.
    EXPECT_EQ(2u, jobs().size());

    // A changed send-e-mail flag updates the job and empties its last run.
    testfe::clearPostedEvents();
    // "nw" is sent as it is stored. "bk" differs only in its last field, 1 for the stored 0.
    load({{"offline_folder_count", "2"},
          {"offline_folder_1", home("nw") + "|/EXTERNAL/nw|0|manual|1|0|0"},
          {"offline_folder_2", home("bk") + "|/alice/bk|1|manual|1|0|1"}});
    for (const auto& j : jobs())
        if (j->localPath == home("bk")) {
            EXPECT_TRUE(j->sendEmail);
            EXPECT_EQ("", j->lastRun);
        }
    EXPECT_EQ(1, countEvents(SETTINGS_CHANGED));

    // Backups left to the user survive a document without them.
    load({{"allowuserconfigforbackup", "1"},
          {"offline_folder_count", "1"},
          {"offline_folder_1", home("new") + "|/alice/new|2|manual|1|0|0"}});
    // "bk" has type 1 and stays as a backup although the document does not list it. "nw" has type
    // 0, is not covered by that permission, and goes.
    EXPECT_EQ((std::set<std::string>{home("bk"), home("new")}), jobLocals());

    // No count: every job goes.
    load({{"allowuserconfigforlimitsync", "1"}});
    // "bk" goes too this time: the permission for backups counts only in the document that carries
    // it, and this one does not.
    EXPECT_TRUE(jobs().empty());
}

TEST_F(EngineConfigXml, PushedJobsOutsidePlainHomeFoldersAreRefused) {
    // A hidden folder in the home, the client's own data folder, a folder outside the home, a path
    // that climbs out of it (a/.. is the home again, the next .. its parent), and a hidden folder
    // below a plain one.
    const std::vector<std::string> refused = {home(".ssh"), dataFolder(), "/etc", home("a/../../x"),
                                              home("docs/.hidden")};
    for (const std::string& local : refused) {
        SCOPED_TRACE(local);
        testfe::clearPostedEvents();
        load({{"offline_folder_count", "1"}, {"offline_folder_1", local + "|/alice/x|2|manual|1|0|0"}});
        EXPECT_TRUE(jobs().empty());
        EXPECT_EQ(1, countEvents(SHOW_NOTIFICATION, 2));
    }
    testfe::clearPostedEvents();
    // The same entry with a plain home folder is accepted, which shows that the refusals above
    // came from the local path alone.
    load({{"offline_folder_count", "1"}, {"offline_folder_1", home("docs") + "|/alice/x|2|manual|1|0|0"}});
    EXPECT_EQ(std::set<std::string>{home("docs")}, jobLocals());
    EXPECT_EQ(1, countEvents(SHOW_NOTIFICATION, 0)) << "a job added remotely is told to the user";
}

TEST_F(EngineConfigXml, SettingsFileKeys) {
    // The language is stored in lower case and under another name, "language". "08" is read as
    // decimal 8. The two flags are stored with different types, disablenotifications as a bool and
    // checkcrc as text.
    load({{"currentlanguage", "FrEnch"}, {"maxthreads", "08"}, {"disablenotifications", "1"}, {"checkcrc", "1"}});
    Orvane::Data::VariantRow row = settingsFile();
    EXPECT_EQ("french", row["language"].getString());
    EXPECT_EQ(8, row["maxthreads"].getInt());
    EXPECT_TRUE(row["disablenotifications"].getBool());
    EXPECT_EQ("1", row["checkcrc"].getString());
    EXPECT_FALSE(m_engine->showNotifications());

    testfe::clearPostedEvents();
    // The flags set above are missing here and stay as they are: leaving out such a key is no
    // change, unlike leaving out limitfolders.
    load({{"currentlanguage", "FRENCH"}, {"maxthreads", "8"}});
    EXPECT_TRUE(testfe::postedEvents().empty()) << "same language, same number of threads";
}

// One notice tells what a document changed, settings and bandwidth alike,
// each change named with its value; a document that changes nothing posts
// none.
TEST_F(EngineConfigXml, OneNoticeNamesEveryChange) {
    testfe::clearPostedEvents();
    load({{"skipdeleteapproval", "1"}, {"deleteapprovalpct", "50"}, {"globalbwforupload", "300"}});
    std::vector<std::string> notices;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        if (e.type == SHOW_NOTIFICATION)
            notices.push_back(e.text);
    // The bandwidth comes last in the notice although globalbwforupload stands before
    // skipdeleteapproval in the document, because the settings are told first.
    EXPECT_EQ(std::vector<std::string>{configAppliedNotice(
                  {{"deleteapprovalpct", "50"}, {"skipdeleteapproval", "1"}, {"globalbwforupload", "300"}})},
              notices);

    testfe::clearPostedEvents();
    load({{"skipdeleteapproval", "1"}, {"deleteapprovalpct", "50"}, {"globalbwforupload", "300"}});
    EXPECT_TRUE(testfe::postedEvents().empty());
}

// The notice names each change made once, with its whole value as stored:
// a pushed value holding ", " and other settings' names is one value, read
// back as it is; values that read as what is stored already change nothing.
TEST_F(EngineConfigXml, TheNoticeNamesEachChangeMadeWithItsWholeValueAsStored) {
    // Gives the changes of each notification posted. One that does not read as a notice of applied
    // settings fails the test, so a stray notice of another kind is not passed over.
    const auto noticeChanges = [] {
        std::vector<std::vector<ConfigChange>> all;
        for (const testfe::PostedEvent& e : testfe::postedEvents())
            if (e.type == SHOW_NOTIFICATION) {
                std::vector<ConfigChange> changes;
                EXPECT_TRUE(configAppliedChanges(e.text, changes)) << e.text;
                all.push_back(changes);
            }
        return all;
    };
    // Starts with the flag on, so that the word "true" in the second case, which is stored as off,
    // is a change.
    load({{"disablenotifications", "1"}});
    struct Case {
        const char* name;
        std::map<std::string, std::string> pushed;
        std::vector<ConfigChange> told; // empty: no notice
    };
    // The order matters, as all cases run on one engine: "no" changes nothing only after "true"
    // has stored off, and "0300" only after "300 " has stored 300.
    const std::vector<Case> cases = {
        {"a bandwidth time holding other settings",
         {{"altbwforupload", "10"}, {"altbwfromtime", "10:00, deleteapprovalpct 5, skipdeleteapproval 0"},
          {"altbwtotime", "17:00"}},
         {{"altbwforupload", "10"},
          {"altbwfromtime", "10:00, deleteapprovalpct 5, skipdeleteapproval 0"},
          {"altbwtotime", "17:00"}}},
        {"a flag written as a word is stored as off", {{"disablenotifications", "true"}},
         {{"disablenotifications", "0"}}},
        {"the same flag again", {{"disablenotifications", "no"}}, {}},
        {"a frequency stored as its number", {{"syncfrequency", "300 "}}, {{"syncfrequency", "300"}}},
        {"the same number written otherwise", {{"syncfrequency", "0300"}}, {}},
        {"a value with quotes, a backslash and a line break",
         {{"checkmodtime", "say \"1\", C:\\x\nskipdeleteapproval 1"}},
         {{"checkmodtime", "say \\\"1\\\", C:\\\\x\\nskipdeleteapproval 1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testfe::clearPostedEvents();
        load(c.pushed);
        const auto told = noticeChanges();
        if (c.told.empty()) {
            EXPECT_TRUE(told.empty());
            continue;
        }
        ASSERT_EQ(1u, told.size());
        EXPECT_EQ(c.told, told[0]);
    }
    // Nothing of the bandwidth time was taken for the approval settings.
    Orvane::Data::VariantRow row = settingsFile();
    // The first case's time contains the text "deleteapprovalpct 5". The fields would exist if
    // that text had been split into settings of its own.
    EXPECT_FALSE(row.hasField("deleteapprovalpct"));
    EXPECT_FALSE(row.hasField("skipdeleteapproval"));
    EXPECT_FALSE(row["disablenotifications"].getBool());
    EXPECT_EQ(300, row["syncfrequency"].getInt());
}

// A pushed setting this client does not apply is told once, with its
// value (a secret's masked); the settings it applies are not named, and
// the same document again tells nothing.
TEST_F(EngineConfigXml, APushedSettingThisClientDoesNotApplyIsToldOnce) {
    // Picks notices by their beginning, because maxthreads in the same document is applied and may
    // be told in a notice of its own.
    const auto ignoredNotices = [] {
        std::vector<std::string> out;
        for (const testfe::PostedEvent& e : testfe::postedEvents())
            if (e.type == SHOW_NOTIFICATION && e.text.rfind(CONFIG_IGNORED_NOTICE, 0) == 0)
                out.push_back(e.text);
        return out;
    };
    const std::map<std::string, std::string> doc = {{"syncfolderlocation", "/home/u/Elsewhere"},
                                                     {"password", "pw-1001"},
                                                     {"maxthreads", "3"},
                                                     {"offline_folder_count", "0"},
                                                     {"offline_folder_x", "a"}};
    testfe::clearPostedEvents();
    load(doc);
    // Named in the order of their keys. maxthreads and offline_folder_count are applied and so
    // left out, while offline_folder_x is named because its ending is not a number.
    EXPECT_EQ(std::vector<std::string>{configIgnoredNotice({{"offline_folder_x", "a"},
                                                             {"password", "*********"},
                                                             {"syncfolderlocation", "/home/u/Elsewhere"}})},
              ignoredNotices());
    {
        Orvane::Data::VariantRow row = settingsFile();
        // The field itself may exist with the client's own value; it only must not hold the pushed
        // one.
        EXPECT_FALSE(row.hasField("syncfolderlocation") &&
                     row["syncfolderlocation"].getString() == "/home/u/Elsewhere");
    }
    testfe::clearPostedEvents();
    load(doc);
    EXPECT_TRUE(ignoredNotices().empty());
    // Another value of the same setting is told.
    testfe::clearPostedEvents();
    load({{"syncfolderlocation", "/home/u/Other"}});
    EXPECT_EQ(std::vector<std::string>{configIgnoredNotice({{"syncfolderlocation", "/home/u/Other"}})},
              ignoredNotices());
    // Every key the apply acts on counts as applied.
    for (const char* key : {"allowuserconfigforbackup", "limitfolders", "offline_folder_12", "currentlanguage",
                            "activesync_timeofday", "altbwschedule_dayofweek", "checklockedbeforeupload"})
        EXPECT_TRUE(isAppliedConfigKey(key)) << key;
    // A job key needs digits and nothing else after the last underscore. "language" is the name in
    // the settings file; a document has to say "currentlanguage".
    for (const char* key : {"syncfolderlocation", "offline_folder_", "offline_folder_1a", "language", "RMC_CLIENT_ID"})
        EXPECT_FALSE(isAppliedConfigKey(key)) << key;
}

TEST_F(EngineConfigXml, BandwidthKeys) {
    // Alternative limit without its window: nothing stored, not locked.
    load({{"altbwforupload", "100"}});
    long gu, gd, au, ad;
    std::string from, to;
    int day;
    m_engine->getBWData(gu, gd, au, ad, from, to, day);
    EXPECT_EQ(-1, au);
    EXPECT_FALSE(m_engine->bandwidthLocked());

    // "-1" where there is no limit changes nothing but locks.
    testfe::clearPostedEvents();
    load({{"globalbwforupload", "-1"}});
    EXPECT_TRUE(m_engine->bandwidthLocked());
    // No limit is already stored as -1, so there is no change to tell, yet the key's presence is
    // enough to lock the bandwidth for the user.
    EXPECT_TRUE(testfe::postedEvents().empty());

    // A bad number leaves the bandwidth alone; the other keys apply.
    testfe::clearPostedEvents();
    load({{"globalbwforupload", "12x"}, {"globalbwfordownload", "50"}, {"currentlanguage", "dutch"}});
    m_engine->getBWData(gu, gd, au, ad, from, to, day);
    EXPECT_EQ(-1, gu);
    // The download limit of 50 is a good number but is not stored either, because the bad upload
    // number stops the whole bandwidth step.
    EXPECT_EQ(-1, gd);
    EXPECT_EQ("dutch", settingsFile()["language"].getString());
    EXPECT_EQ(1, countEvents(SETTINGS_CHANGED));

    // The alternative limit is taken this time because its window comes with it; alone, as in the
    // first document, it was not stored.
    load({{"globalbwforupload", "300"}, {"altbwforupload", "10"}, {"altbwfromtime", "09:00:00"},
          {"altbwtotime", "17:00:00"}, {"altbwschedule_dayofweek", "3"}});
    m_engine->getBWData(gu, gd, au, ad, from, to, day);
    EXPECT_EQ(300, gu);
    EXPECT_EQ(10, au);
    EXPECT_EQ("09:00:00", from);
    EXPECT_EQ(3, day);
}

TEST_F(EngineConfigXml, ValidityAndEmptyLists) {
    EXPECT_FALSE(m_engine->isRMCXMLValid("not xml"));
    EXPECT_FALSE(m_engine->isRMCXMLValid("<xml><other><a>1</a></other></xml>"));
    EXPECT_TRUE(m_engine->isRMCXMLValid(document({{"a", "1"}})));
    RecordList none;
    // An empty record list is reported as a failure and not as a document that changes nothing.
    EXPECT_FALSE(m_engine->applyConfig(none));
}

// Every bandwidth number is read before any is used: one that does not read,
// wherever it stands, leaves the whole bandwidth step out (not stored, not
// locked) while the rest of the document applies.
TEST_F(EngineConfigXml, ABadBandwidthNumberAnywhereLeavesTheBandwidthAlone) {
    const std::vector<std::string> keys = {"globalbwforupload", "globalbwfordownload", "altbwforupload",
                                           "altbwfordownload"};
    // bad is an index into keys: the one limit that gets text in place of its number.
    struct Case {
        std::size_t bad;
        std::string text;
    };
    // First the same bad text at each of the four places, then other bad texts at the last place,
    // where three good numbers have been read already: empty, a fraction, two signs, and 23
    // digits, more than a 64-bit number holds.
    const std::vector<Case> cases = {{0, "12x"}, {1, "12x"}, {2, "12x"},  {3, "12x"},
                                     {3, ""},    {3, "1.5"}, {3, "+-3"}, {3, "99999999999999999999999"}};
    // Taken in turn, so that each pass changes the language and posts exactly one
    // SETTINGS_CHANGED, although its bandwidth is refused.
    const std::vector<std::string> languages = {"dutch", "german"};
    long gu, gd, au, ad;
    std::string from, to;
    int day;
    m_engine->getBWData(gu, gd, au, ad, from, to, day);
    const std::vector<long> before = {gu, gd, au, ad};
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(keys[c.bad] + " = \"" + c.text + "\"");
        std::map<std::string, std::string> doc = {{"altbwfromtime", "09:00:00"},
                                                  {"altbwtotime", "17:00:00"},
                                                  {"altbwschedule_dayofweek", "3"},
                                                  {"currentlanguage", languages[n % 2]}};
        // With bad = 1 the limits are 100, "12x", 102 and 103. The good ones differ from the
        // values before, so storing any of them would show.
        for (std::size_t i = 0; i < keys.size(); ++i)
            doc[keys[i]] = i == c.bad ? c.text : std::to_string(100 + i);
        testfe::clearPostedEvents();
        testsrv::LogCapture log("");
        load(doc);
        m_engine->getBWData(gu, gd, au, ad, from, to, day);
        EXPECT_EQ(before, (std::vector<long>{gu, gd, au, ad}));
        EXPECT_NE("09:00:00", from);
        EXPECT_NE(3, day);
        EXPECT_FALSE(m_engine->bandwidthLocked());
        EXPECT_EQ(languages[n % 2], settingsFile()["language"].getString()) << "the rest still applies";
        EXPECT_EQ(1, countEvents(SETTINGS_CHANGED));
        EXPECT_EQ(1u, log.count("applyConfig Error : Bad bandwidth value for " + keys[c.bad],
                                Poco::Message::PRIO_ERROR));
    }
}

// The record dump of an applied document logs every key the engine counts
// as secret masked, and the other keys as they are.
TEST_F(EngineConfigXml, TheRecordDumpMasksEverySecretKey) {
    // Every value is different and used nowhere else, so a value found in the log points to the
    // key that let it through.
    const std::map<std::string, std::string> secrets = {
        {"password", "pw-1001"},       {"RMC_CLIENT_ID", "id-1002"}, {"ENC", "enc-1003"},
        {"ssocookie", "sso-1004"},     {"devauthcode", "dac-1005"},  {"proxypassword", "pp-1006"},
        {"sharelinktoken", "sl-1007"}, {"dsc", "dsc-1008"}};
    std::map<std::string, std::string> doc = secrets;
    // The key that is not secret shows that the dump was written and that masking is limited to
    // the secret ones.
    doc["maxthreads"] = "3";
    testsrv::LogCapture log("");
    load(doc);
    std::vector<std::string> messages;
    for (const testsrv::LoggedLine& line : log.lines())
        messages.push_back(line.text);
    EXPECT_EQ("", missingInOrder(messages, {"==== RECORD 0 ", "maxthreads : 3", "==================================="}));
    for (const auto& s : secrets) {
        EXPECT_EQ(1, countPrefix(messages, s.first + " : *********")) << s.first;
        // Looks through everything captured, not only the dump, so a secret logged by another step
        // of the apply fails here too.
        EXPECT_FALSE(log.contains(s.second)) << s.first;
    }
}
