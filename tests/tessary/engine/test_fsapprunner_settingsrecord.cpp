// The settings record and the stored credential: what getSettings takes
// from the CONFIG rows, the remote-management identity made once, the
// credential cipher's stored form, and what setSettings keeps, drops and
// moves aside when the account changes.
#include "EngineTestSupport.h"
#include "RecordingFrontEnd.h"

#include "CVDefs.h"
#include "FOOfflineJobData.h"
#include "FSActivity.h"
#include "FSEvents.h"
#include "LogCapture.h"
#include "UtilText.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Sync;
using enginetest::EngineFixture;

namespace {

const std::string CFG = "config";

std::string config(FSAppRunner& engine, const std::string& name, const std::string& section = CFG) {
    return engine.m_syncDB->getConfigValue(section, name, "<none>");
}

void setConfig(FSAppRunner& engine, const std::string& name, const std::string& value) {
    engine.m_syncDB->setConfigValue(CFG, name, value);
}

// Makes the list of one record that setSettings takes, the same shape that getSettings answers
// with.
RecordList record(RecordMap::Map values) { return RecordList{Cirvault::makeRecord(std::move(values))}; }

// Names of the entries directly in a folder, sorted.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> out;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        out.push_back(it.name());
    // The order in which a folder lists its entries is not defined, and the tests compare whole
    // lists or pick an entry by its index.
    std::sort(out.begin(), out.end());
    return out;
}

// A sync record of one file directly in folder: "/alice" and "a.txt" give the path "/alice/a.txt",
// by which leftOver looks it up. The random id keeps the records apart.
FSSyncRecordPtr syncRecord(const std::string& folder, const std::string& local) {
    Orvane::DataSync::DataSyncRecord base(Poco::UUIDGenerator::defaultGenerator().createRandom(), 10, "server", 5,
                                          "client", 0, 0, "", 0);
    return std::make_shared<FSSyncRecord>(base, 1, local, folder, folder + "/" + local, 100, 200, "", "", "friendly",
                                          folder, "", local, "", "", "");
}

} // namespace

// Each test has an engine over a fresh database and works on it through setSettings, getSettings
// and the CONFIG rows. AccountChange below builds on this fixture and adds the data of an old
// account.
class SettingsRecord : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Cleared before the engine is built, so events posted during construction would count in
        // the tests too.
        testfe::clearPostedEvents();
        m_engine = construct(true);
    }
    void TearDown() override {
        // The cipher is a static setting and would stay replaced for the tests that follow. A null
        // pointer puts the built-in one back.
        FSAppRunner::setCredentialCipher(nullptr);
        m_engine.reset();
        EngineFixture::TearDown();
    }

    // Takes a copy as a map, in which a key that is missing can be told from one whose value is
    // empty.
    RecordMap::Map settings() { return m_engine->getSettings()[0]->snapshot(); }

    std::unique_ptr<FSAppRunner> m_engine;
};

// Which key carries the credential, by login mode and by what is stored.
TEST_F(SettingsRecord, CredentialKeyFollowsLoginModeAndStoredRows) {
    const std::string salt = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    const std::string enc = encryptAES("the-credential", salt);
    // An empty ENC would turn the cases with a credential into cases of the plain row, so the test
    // stops here.
    ASSERT_FALSE(enc.empty());
    struct Case {
        const char* what;
        std::string mode, enc, salt;
        // Expected: key -> value, "<absent>" for a key that must be missing.
        RecordMap::Map expected;
    };
    // With both ENC and SALT the credential goes under the key of the login mode. If either is
    // empty, the plain row is used, under "password" in every mode. In the last case four Base64
    // characters, or three bytes, are changed. The 14 characters of the text fill a single cipher
    // block, so all of it is spoiled and the credential comes out empty.
    const std::vector<Case> cases = {
        {"password mode with ENC", "0", enc, salt,
         {{"password", "the-credential"}, {"devauthcode", "<absent>"}, {"ssocookie", "<absent>"}}},
        {"empty mode counts as password", "", enc, salt, {{"password", "the-credential"}}},
        {"device code mode with ENC", "1", enc, salt,
         {{"devauthcode", "the-credential"}, {"password", "<absent>"}, {"ssocookie", "<absent>"}}},
        {"single sign-on mode with ENC", "2", enc, salt,
         {{"ssocookie", "the-credential"}, {"password", "<absent>"}, {"devauthcode", "<absent>"}}},
        {"password mode without ENC: the plain row", "0", "", salt, {{"password", "plain-old"}}},
        {"device code mode without ENC: the plain row", "1", "", "",
         {{"password", "plain-old"}, {"devauthcode", "<absent>"}}},
        {"ENC present but SALT empty: the plain row", "0", enc, "", {{"password", "plain-old"}}},
        {"device code, ENC present but SALT empty", "1", enc, "",
         {{"password", "plain-old"}, {"devauthcode", "<absent>"}}},
        {"single sign-on, ENC present but SALT empty", "2", enc, "",
         {{"password", "plain-old"}, {"ssocookie", "<absent>"}}},
        {"a damaged ENC gives an empty credential", "0", "AAAA" + enc.substr(4), salt, {{"password", ""}}},
    };
    // Present in every case, so "plain-old" shows up whenever the plain row is used.
    setConfig(*m_engine, "password", "plain-old");
    for (const Case& c : cases) {
        // The cases share one database, so all three rows are written each time and nothing is
        // left from the case before.
        setConfig(*m_engine, "loginmode", c.mode);
        setConfig(*m_engine, "ENC", c.enc);
        setConfig(*m_engine, "SALT", c.salt);
        const RecordMap::Map s = settings();
        for (const auto& kv : c.expected) {
            const auto it = s.find(kv.first);
            EXPECT_EQ(kv.second, it == s.end() ? "<absent>" : it->second) << c.what << ": " << kv.first;
        }
    }
}

TEST_F(SettingsRecord, DefaultsIdentityAndEngineValues) {
    const RecordMap::Map s = settings();
    // The values of a database without an account. The host name depends on the machine, so it is
    // compared with its own CONFIG row.
    const RecordMap::Map expected = {
        {"url", ""},
        {"profile", ""},
        {"disablemyfiles", "0"},
        {"allownetworkfoldersync", "1"},
        {"networkfoldername", "Network Folders"},
        {"teamfoldername", "Team Folders"},
        {"uploadrestrictions", "php|php5"},
        {"disabledotdot", "0"},
        {"disablesync", "0"},
        {"documenteditonly", "0"},
        {"RMC_CLIENT_DISP_NAME", "Tessary"},
        {"RMC_CLIENT_APP_VERSION", "21.3.0.7484"},
        {"RMC_CLIENT_TYPE", "3"},
        {"syncfolderlocation", syncFolder()},
        {"maxthreads", "5"},
        {"skipnewfolders", "1"},
        {"movetorecyclebin", "1"},
        {"backupsizelimit", "-1"},
        {"concatenateddatetimeformat", "%b %d, %Y %h:%M %A"},
        {"hostname", config(*m_engine, "hostname")},
    };
    // Walks through the expected keys only, so other keys in the record do no harm.
    for (const auto& kv : expected)
        EXPECT_EQ(kv.second, s.count(kv.first) ? s.at(kv.first) : "<absent>") << kv.first;
    // Present only when the settings file names them.
    for (const char* key : {"syncfrequency", "httpproxyhost", "httpproxyport", "httpproxyuser", "httpproxypassword"})
        EXPECT_EQ(0u, s.count(key)) << key;
}

// A fresh database: the first call makes a version-4 client id and the
// display name, and every later call answers the same.
TEST_F(SettingsRecord, RemoteManagementIdentityIsMadeOnce) {
    // Building the engine does not make the id: the row is missing until getSettings is first
    // called.
    EXPECT_EQ("<none>", config(*m_engine, "RMC_CLIENT_ID"));
    const std::string id = settings().at("RMC_CLIENT_ID");
    // The third group begins with 4, the version, and the fourth with 8, 9, a or b, the variant of
    // a standard UUID.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    // The id given out must also be the one that is stored, or a later start would report another
    // client.
    EXPECT_EQ(id, config(*m_engine, "RMC_CLIENT_ID"));
    EXPECT_EQ("Tessary", config(*m_engine, "RMC_CLIENT_DISP_NAME"));
    EXPECT_EQ(id, settings().at("RMC_CLIENT_ID"));
}

// Two threads making the first call at once must both answer the one id
// that is stored. Each round starts from an empty CONFIG table.
TEST_F(SettingsRecord, TwoFirstCallsAtOnceAgreeOnTheClientId) {
    // Whether the two calls really overlap is left to chance, so many rounds are run to make a
    // clash likely.
    for (int round = 0; round < 40; ++round) {
        m_engine->m_syncDB->resetConfigData();
        // A simple starting gate: each thread counts itself in and waits for the other, so that
        // both calls begin at nearly the same moment.
        std::atomic<int> ready{0};
        // Each thread writes its own element, and they are read after both joins, so no lock is
        // needed.
        std::string ids[2];
        auto ask = [&](int i) {
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            ids[i] = m_engine->getSettings()[0]->get("RMC_CLIENT_ID");
        };
        std::thread a(ask, 0), b(ask, 1);
        a.join();
        b.join();
        const std::string stored = config(*m_engine, "RMC_CLIENT_ID");
        ASSERT_EQ(36u, stored.size());
        ASSERT_EQ(stored, ids[0]) << "round " << round;
        ASSERT_EQ(stored, ids[1]) << "round " << round;
    }
}

// The stored form both programs read: a fixed text and salt give exactly
// this text (computed outside this code: key and IV by MD5 with 2000
// iterations from the name-based UUID of the salt, AES-256-CBC, Base64 with
// a CR LF after 72 characters).
TEST(CredentialCipher, StoredFormIsUnchanged) {
    const std::string salt = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string plain = "The quick brown fox jumps over the lazy dog, twice over again";
    // The numbers fit the form: the text has 61 characters, padding makes it 64 bytes, and Base64
    // turns these into 88 characters, which are 72 on the first line and 16 on the second.
    const std::string golden =
        "9aNg6QKHg70vaG7aNOAYLQCt5xKhtiH0+dr5YEVTz5oUh9Olyx3DMkmHwu2S4FUGgCeAZDd7\r\n"
        "xiafb7ihw18Kuw==";
    // The same text and salt must give the same result each time. If this fails, credentials that
    // are already stored can no longer be read.
    EXPECT_EQ(golden, encryptAES(plain, salt));
    EXPECT_EQ(plain, decryptAES(golden, salt));
}

TEST(CredentialCipher, RoundTripsAndRefusesWhatItCannotRead) {
    const std::string salt = "9b2d6f0e-8a51-4c3b-b1f2-7d4e5a6c8b90";
    // An empty text, a short one, one that needs several Base64 lines, and one with non-ASCII and
    // zero bytes. The explicit length of 11 covers the zero byte in the middle and the closing
    // one, where a plain C string would stop.
    for (const std::string& plain : {std::string(), std::string("secret"), std::string(500, 'x'),
                                     std::string("p\xC3\xA4ss w\0rd", 11)}) {
        const std::string enc = encryptAES(plain, salt);
        // Even an empty text gives a non-empty result because of the padding, so an empty result
        // can stand for a failure.
        ASSERT_FALSE(enc.empty());
        EXPECT_EQ(plain, decryptAES(enc, salt));
    }
    // Unreadable input gives an empty text. A caller cannot tell this from an empty credential
    // that was properly stored.
    EXPECT_EQ("", decryptAES("not base64 at all!", salt));
    // The key is derived from the salt, so another salt gives a key that does not fit.
    EXPECT_EQ("", decryptAES(encryptAES("secret", salt), "another-salt"));
    // A different salt gives a different text.
    EXPECT_NE(encryptAES("secret", salt), encryptAES("secret", "another-salt"));
}

// Keys are derived once per salt and kept: with more salts in use than are
// kept, from several threads at once, each text still reads only under its
// own salt, and the stored form of the fixed text is unchanged afterwards.
TEST(CredentialCipher, ManySaltsFromManyThreadsEachReadOnlyUnderTheirOwn) {
    const int salts = 12;
    // The threads collect their findings here under the mutex, and the main thread checks them
    // once all have ended.
    std::vector<std::string> failures;
    std::mutex failuresMutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The loop variable t is captured by value because it moves on while the thread starts.
        // The rest is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < salts; ++i) {
                    // Lets the threads run through the salts at different places: they begin at 0,
                    // 5, 10 and 3, the last being 15 modulo 12. Keys are thus added and displaced
                    // in a mixed order.
                    const int n = (i + t * 5) % salts;
                    const std::string salt = "salt-" + std::to_string(n);
                    // The neighbouring salt, with 0 following 11.
                    const std::string other = "salt-" + std::to_string((n + 1) % salts);
                    const std::string plain = "credential of " + salt;
                    const std::string enc = encryptAES(plain, salt);
                    std::string fault;
                    // Three faults are looked for: the text does not read back, it also reads
                    // under the neighbour's salt, or both salts give the same stored form. The
                    // last two would mean that a key was handed out for the wrong salt.
                    if (decryptAES(enc, salt) != plain)
                        fault = "does not read back under " + salt;
                    else if (decryptAES(enc, other) == plain)
                        fault = "reads under " + other + " too";
                    else if (enc == encryptAES(plain, other))
                        fault = "is the same under " + other;
                    if (!fault.empty()) {
                        std::lock_guard<std::mutex> lock(failuresMutex);
                        failures.push_back("text of " + salt + " " + fault);
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ("9aNg6QKHg70vaG7aNOAYLQCt5xKhtiH0+dr5YEVTz5oUh9Olyx3DMkmHwu2S4FUGgCeAZDd7\r\n"
              "xiafb7ihw18Kuw==",
              encryptAES("The quick brown fox jumps over the lazy dog, twice over again",
                         "0f8fad5b-d9cb-469f-a165-70867728950e"));
}

TEST(CredentialCipher, InteropTextAndPackedCookies) {
    EXPECT_FALSE(encryptAESInterOp("text", "passphrase").empty());
    // The same two marks stand before the user name in the "##alice" of the server status tests;
    // without cookies nothing else is left.
    EXPECT_EQ("##", packCookies(nullptr));
}

// What setSettings drops: records of every sync folder, activity, limit
// paths, selective sync, offline jobs; a change of scheme alone and a first
// sign-in drop nothing.
class AccountChange : public SettingsRecord {
protected:
    void SetUp() override {
        SettingsRecord::SetUp();
        // Comes after the base class, because populate writes into the databases of the engine
        // made there.
        populate();
    }

    // A new engine over new, populated databases and an absent sync folder.
    void fresh() {
        // The engine must be gone before its data folder is deleted, since it works on the
        // databases in it.
        m_engine.reset();
        Poco::File(dataFolder()).remove(true);
        Poco::File(m_dir.file("sync")).remove(true);
        testfe::clearPostedEvents();
        m_engine = construct(true);
        populate();
    }

    // Stores data of every kind that a change of account drops. leftOver turns these amounts into
    // a short text and compares it with a fixed one, so both have to be changed together.
    void populate() {
        FSSyncDB& db = *m_engine->m_syncDB;
        ASSERT_TRUE(db.setStatusSet("/alice", "status-1"));
        // A second folder outside the user's own, to show that records of shared folders are
        // dropped as well.
        ASSERT_TRUE(db.setStatusSet("/SHARED/bob", "status-2"));
        ASSERT_TRUE(db.FSSyncRecordAdd(syncRecord("/alice", "a.txt").get(), ""));
        ASSERT_TRUE(db.FSSyncRecordAdd(syncRecord("/SHARED/bob", "b.txt").get(), ""));
        FSActivityPtr entry =
            std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_CONFLICT, "m", "/p", "me");
        ASSERT_TRUE(db.activityAdd(entry));
        db.addLimitPaths({"/alice/docs"});
        // The switch is stored under the section "APP", not among the account's rows in "config".
        db.setConfigValue("APP", "LIMITSYNC", "1");
        FOOfflineJobData job("/alice/x", m_dir.file("job"), 1, true, "manual", "", "", false, false);
        ASSERT_TRUE(m_engine->m_offlineDB->FOAddJobRecord(&job));
    }

    // Plays the part of the old account. It writes the rows directly, because setSettings would
    // itself look for a change of account.
    void storeAccount(const std::string& url, const std::string& profile) {
        setConfig(*m_engine, "url", url);
        setConfig(*m_engine, "profile", profile);
    }

    // "kept" when everything of the old account is still there, "dropped"
    // when all of it is gone, else what is left.
    std::string leftOver() {
        FSSyncDB& db = *m_engine->m_syncDB;
        std::vector<std::string> folders, limits;
        db.getSyncFolders(folders);
        db.getLimitPaths(limits);
        FSActivityList activity;
        db.activityCollectionGet(activity, -3);
        std::vector<FOOfflineJobDataPtr> jobs;
        m_engine->m_offlineDB->getAllFOJobRecord(jobs);
        const bool recordA = static_cast<bool>(db.getFSSyncRecord("/alice/a.txt"));
        const bool recordB = static_cast<bool>(db.getFSSyncRecord("/SHARED/bob/b.txt"));
        const std::string limitSync = db.getConfigValue("APP", "LIMITSYNC", "<none>");
        // In order: sync folders, record A, record B, activity entries, limit paths, the LIMITSYNC
        // switch and offline jobs. Untouched data gives "2AB1111"; if just the record of bob's
        // file were lost, the text would be "2A-1111".
        std::string state = std::to_string(folders.size()) + (recordA ? "A" : "-") + (recordB ? "B" : "-") +
                            std::to_string(activity.size()) + std::to_string(limits.size()) + limitSync +
                            std::to_string(jobs.size());
        if (state == "2AB1111")
            return "kept";
        if (state == "0--0000")
            return "dropped";
        return state;
    }
};

TEST_F(AccountChange, WhatCountsAsAChangeOfAccount) {
    struct Case {
        const char* what;
        std::string storedURL, storedProfile, newURL, newProfile;
        std::string expected;
    };
    // Host, port and profile make up the account, with the profile compared by exact case, while
    // the scheme is left out. An empty stored profile means that nobody was signed in, so even
    // another host drops nothing.
    const std::vector<Case> cases = {
        {"same account", "https://files.example", "alice", "https://files.example", "alice", "kept"},
        {"other profile", "https://files.example", "alice", "https://files.example", "carol", "dropped"},
        {"profile differs in case only", "https://files.example", "alice", "https://files.example", "Alice",
         "dropped"},
        {"other host", "https://files.example", "alice", "https://other.example", "alice", "dropped"},
        {"http to https alone", "http://files.example", "alice", "https://files.example", "alice", "kept"},
        {"https to http alone", "https://files.example:8443/", "alice", "http://files.example:8443/", "alice",
         "kept"},
        {"scheme and host", "http://files.example", "alice", "https://other.example", "alice", "dropped"},
        {"other port", "https://files.example", "alice", "https://files.example:8443", "alice", "dropped"},
        {"first sign-in, any server", "https://files.example", "", "https://other.example", "carol", "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case may have dropped the data, so each starts with new databases. The account rows
        // have to be written afterwards, as they would be lost otherwise.
        fresh();
        storeAccount(c.storedURL, c.storedProfile);
        RecordList s = record({{"url", c.newURL}, {"profile", c.newProfile}, {"password", "pw"}});
        m_engine->setSettings(s);
        EXPECT_EQ(c.expected, leftOver());
        // The new address and profile are stored in every case, whether data was dropped or not.
        EXPECT_EQ(c.newURL, config(*m_engine, "url"));
        EXPECT_EQ(c.newProfile, config(*m_engine, "profile"));
    }
}

// The old account's files stay on disk, out of the sync folder, which
// starts empty; the user is told where they are.
TEST_F(AccountChange, OldFilesAreMovedAsideAndTheSyncFolderStartsEmpty) {
    Poco::File(syncFolder() + "/My Files/docs").createDirectories();
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before its folder is moved.
    Poco::FileOutputStream(syncFolder() + "/My Files/docs/report.txt") << "old account";
    // The profile holds a slash and a space, and both become "_" in the kept folder's name. A
    // slash left in place would point into another folder.
    storeAccount("https://files.example", "ali/ce x");
    RecordList s = record({{"url", "https://files.example"}, {"profile", "carol"}, {"password", "pw"}});
    m_engine->setSettings(s);

    EXPECT_EQ("dropped", leftOver());
    ASSERT_TRUE(Poco::File(syncFolder()).isDirectory());
    EXPECT_TRUE(entriesOf(syncFolder()).empty());

    // The text of the parent folder ends with a slash, so a name can be appended to it directly.
    const std::string parent = Poco::Path(syncFolder()).parent().toString();
    std::vector<std::string> siblings = entriesOf(parent);
    // The new, empty sync folder "Cloud" and the one that was moved aside.
    ASSERT_EQ(2u, siblings.size());
    const std::string kept = siblings[0] == "Cloud" ? siblings[1] : siblings[0];
    // The old folder's name, a dot, the cleaned profile "ali_ce_x", then 8 digits for the date and
    // 6 for the time.
    EXPECT_TRUE(std::regex_match(kept, std::regex("Cloud\\.ali_ce_x-[0-9]{8}-[0-9]{6}"))) << kept;
    EXPECT_EQ("old account", TempFolder::slurp(parent + kept + "/My Files/docs/report.txt"));

    int notices = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents()) {
        if (e.type == SHOW_NOTIFICATION) {
            ++notices;
            EXPECT_NE(std::string::npos, e.text.find(parent + kept)) << e.text;
            // An ordinary notice; an error notice carries the value 2.
            EXPECT_EQ(0, e.value);
        }
    }
    EXPECT_EQ(1, notices);

    // A second change in the same second keeps both old folders.
    RecordList again = record({{"url", "https://files.example"}, {"profile", "dave"}, {"password", "pw"}});
    // Gives the new account a file of its own, so its folder has something in it that must be
    // kept.
    Poco::FileOutputStream(syncFolder() + "/carol.txt") << "carol's";
    m_engine->setSettings(again);
    // The sync folder and the two that were kept, the second of them being carol's.
    EXPECT_EQ(3u, entriesOf(parent).size());
    EXPECT_TRUE(entriesOf(syncFolder()).empty());
}

// A first sign-in or the same account leaves the sync folder where it is.
TEST_F(AccountChange, SameAccountKeepsTheSyncFolder) {
    Poco::File(syncFolder() + "/My Files").createDirectories();
    storeAccount("http://files.example", "alice");
    // Only the scheme differs from the stored address, which does not count as another account.
    RecordList s = record({{"url", "https://files.example"}, {"profile", "alice"}, {"password", "pw"}});
    m_engine->setSettings(s);
    EXPECT_EQ(std::vector<std::string>({"My Files"}), entriesOf(syncFolder()));
    // No second folder beside the sync folder means that nothing was moved aside.
    EXPECT_EQ(1u, entriesOf(Poco::Path(syncFolder()).parent().toString()).size());
}

// A sync folder that cannot be moved aside (its name leaves no room for the
// suffix): the account is not changed, nothing is dropped and the user is
// told.
TEST_F(AccountChange, FolderThatCannotBeMovedRefusesTheChange) {
    m_engine.reset();
    Poco::File(dataFolder()).remove(true);
    // A name may have 255 bytes on the usual Linux file systems. The 250 here would grow by the 22
    // of ".alice-" and the date and time to 272, so the rename fails.
    const std::string longFolder = m_dir.file("sync/" + std::string(250, 'f'));
    // Built by hand, because construct uses the sync folder of the fixture.
    m_engine.reset(new FSAppRunner(m_dir.file("program"), dataFolder(), longFolder, "trace", true));
    populate();
    Poco::FileOutputStream(longFolder + "/old.txt") << "old account";
    storeAccount("https://files.example", "alice");
    // Drops what the new engine posted while it was being built, so the error notice counted below
    // comes from the refused change.
    testfe::clearPostedEvents();
    testsrv::LogCapture log("");
    RecordList s = record({{"url", "https://files.example"}, {"profile", "carol"}, {"password", "pw"}});
    m_engine->setSettings(s);

    // The move has to be tried before anything is dropped or stored. Otherwise carol would be set
    // up over the files of alice.
    EXPECT_EQ("kept", leftOver());
    EXPECT_EQ("alice", config(*m_engine, "profile"));
    EXPECT_EQ(std::vector<std::string>({"old.txt"}), entriesOf(longFolder));
    EXPECT_TRUE(log.contains("Cannot move the sync folder", Poco::Message::PRIO_ERROR));
    // Counts the notices with the value 2, which marks an error.
    int errorNotices = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        errorNotices += e.type == SHOW_NOTIFICATION && e.value == 2 ? 1 : 0;
    EXPECT_EQ(1, errorNotices);
}

// A long profile is cut short in the kept folder's name.
TEST_F(AccountChange, LongProfileIsCutInTheKeptFolderName) {
    // 300 characters are more than a file name can hold, so the move would fail if the profile
    // were used in full. It is cut to 64.
    storeAccount("https://files.example", std::string(300, 'p'));
    RecordList s = record({{"url", "https://files.example"}, {"profile", "carol"}, {"password", "pw"}});
    m_engine->setSettings(s);
    EXPECT_EQ("dropped", leftOver());
    const std::vector<std::string> siblings = entriesOf(Poco::Path(syncFolder()).parent().toString());
    ASSERT_EQ(2u, siblings.size());
    // In the sorted list "Cloud" comes before the longer names that begin with it, so the kept
    // folder is the second entry.
    EXPECT_TRUE(std::regex_match(siblings[1], std::regex("Cloud\\.p{64}-[0-9]{8}-[0-9]{6}"))) << siblings[1];
}

// The credential rows by login mode.
TEST_F(SettingsRecord, StoresTheCredentialOfTheLoginMode) {
    struct Case {
        const char* what;
        RecordMap::Map in;
        std::string credential;  // what getSettings gives back
        std::string credentialKey;
        std::string sha1;
    };
    // In mode 1 the password in the record is passed over: neither it nor its hash is stored. A
    // missing device code is stored as an encrypted empty text, unlike an empty password, which
    // clears the rows.
    const std::vector<Case> cases = {
        {"password", {{"loginmode", "0"}, {"password", "s3cret"}}, "s3cret", "password",
         Orvane::Util::getSHA1Hash("s3cret")},
        {"device code", {{"loginmode", "1"}, {"devauthcode", "DEV-CODE"}, {"password", "ignored"}}, "DEV-CODE",
         "devauthcode", ""},
        {"single sign-on cookie", {{"loginmode", "2"}, {"ssocookie", "a=b; c=d"}}, "a=b; c=d", "ssocookie", ""},
        {"empty device code is still stored", {{"loginmode", "1"}}, "", "devauthcode", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordMap::Map in = c.in;
        // Every case uses the same address and profile, so none of them counts as a change of
        // account.
        in["url"] = "https://files.example";
        in["profile"] = "alice";
        RecordList s = record(in);
        m_engine->setSettings(s);
        const std::string salt = config(*m_engine, "SALT");
        // The salt is a version-4 UUID in text form: 14 characters, the version digit 4 and 21
        // more, 36 in all.
        EXPECT_TRUE(std::regex_match(salt, std::regex("[0-9a-f-]{14}4[0-9a-f-]{21}"))) << salt;
        // Decrypts the row with the stored salt, which shows that ENC and SALT were written as a
        // pair.
        EXPECT_EQ(c.credential, decryptAES(config(*m_engine, "ENC"), salt));
        EXPECT_EQ(c.sha1, config(*m_engine, "sha1password"));
        EXPECT_EQ(c.credential, settings().at(c.credentialKey));
    }
}

TEST_F(SettingsRecord, EmptyPasswordClearsTheCredentialAndKeepsTheGivenHash) {
    RecordList first = record({{"url", "u"}, {"profile", "alice"}, {"password", "s3cret"}});
    m_engine->setSettings(first);
    // There must be a credential first, or the empty rows below would prove nothing.
    ASSERT_FALSE(config(*m_engine, "ENC").empty());
    // The record has no password but brings a hash, which is stored as it stands and not computed.
    RecordList cleared = record({{"url", "u"}, {"profile", "alice"}, {"loginmode", "0"}, {"sha1password", "abc123"}});
    m_engine->setSettings(cleared);
    // Both rows are emptied together, since neither is of use without the other.
    EXPECT_EQ("", config(*m_engine, "ENC"));
    EXPECT_EQ("", config(*m_engine, "SALT"));
    EXPECT_EQ("abc123", config(*m_engine, "sha1password"));
}

// A failed encryption must not leave an empty ENC beside a new SALT: the
// credential stored before stays readable.
TEST_F(SettingsRecord, FailedEncryptionKeepsTheStoredCredential) {
    RecordList first = record({{"url", "u"}, {"profile", "alice"}, {"password", "s3cret"}});
    m_engine->setSettings(first);
    // All three rows are remembered, because they describe one password and must stay or change
    // together.
    const std::string enc = config(*m_engine, "ENC");
    const std::string salt = config(*m_engine, "SALT");
    const std::string sha1 = config(*m_engine, "sha1password");

    // An empty result is how the cipher reports a failure. setSettings must look at it before it
    // writes any of the rows; TearDown puts the real cipher back.
    FSAppRunner::setCredentialCipher([](const std::string&, const std::string&) { return std::string(); });
    testsrv::LogCapture log("");
    RecordList second = record({{"url", "u"}, {"profile", "alice"}, {"password", "n3w"}});
    m_engine->setSettings(second);

    EXPECT_EQ(enc, config(*m_engine, "ENC"));
    EXPECT_EQ(salt, config(*m_engine, "SALT"));
    EXPECT_EQ(sha1, config(*m_engine, "sha1password"));
    // Goes through getSettings as well, to show that the kept rows still work together and give
    // the old password.
    EXPECT_EQ("s3cret", settings().at("password"));
    EXPECT_TRUE(log.contains("could not be encrypted", Poco::Message::PRIO_ERROR));
}

TEST_F(SettingsRecord, StoresTheAccountValuesAsGiven) {
    RecordList s = record({{"url", "https://files.example"},
                           {"profile", "alice"},
                           {"password", "pw"},
                           {"friendlyname", "desk"},
                           {"remoteans", "r"},
                           {"os", "linux"},
                           {"loginmode", "0"},
                           {"disablemyfiles", "1"},
                           {"networkfoldername", "NF"},
                           {"teamfoldername", "TF"},
                           {"teamfolderaccount", "team"}});
    // The stored profile is empty at this point, so this counts as a first sign-in and drops
    // nothing.
    m_engine->setSettings(s);
    const RecordMap::Map out = settings();
    for (const char* key : {"url", "profile", "friendlyname", "remoteans", "os", "loginmode", "disablemyfiles",
                            "networkfoldername", "teamfoldername", "teamfolderaccount"})
        EXPECT_EQ(s[0]->get(key), out.at(key)) << key;
    // A record without "disablesync" stores it empty.
    EXPECT_EQ("", out.at("disablesync"));
    // The accessors must show the new values at once, without a new engine.
    EXPECT_EQ("alice", m_engine->getProfileName());
    EXPECT_EQ("https://files.example", m_engine->getServerURL());
    EXPECT_EQ("NF", m_engine->getNetworkFolderName());
    EXPECT_EQ("team", m_engine->getTeamFolderAccount());

    // A record without a friendly name keeps the stored one.
    RecordList noName = record({{"url", "https://files.example"}, {"profile", "alice"}, {"password", "pw"}});
    m_engine->setSettings(noName);
    EXPECT_EQ("desk", config(*m_engine, "friendlyname"));

    int refreshes = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        refreshes += e.type == REFRESH_STATS ? 1 : 0;
    // One event for each of the two calls. Events were last cleared before the engine was built,
    // so its construction may not post one either.
    EXPECT_EQ(2, refreshes);
}
