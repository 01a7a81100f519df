// synccon started as a child process against the test server running in
// this process: every start-up failure prints one error line (besides the
// banner and warnings) and exits 1; a good first start signs in, stores the
// account and stays up; a second start signs in no more; warnings for a
// configuration file others can read and for a plain HTTP server.
#include "ConsoleTestSupport.h"

#include "FOOfflineDB.h"
#include "FSSyncDB.h"
#include "RoutesSignIn.h"
#include "SettingsFileAside.h"
#include "ShareModel.h"
#include "TestServer.h"
#include "UtilText.h"
#include "XmlReply.h"


#include <gtest/gtest.h>

#include <fstream>

using namespace consoletest;
using Orvane::Data::VariantRow;

namespace {

const std::string CONNECT_FAILURE = "Failed to connect to Cirvault Server. ";

bool beginsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

class SyncconStart : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        m_server = std::make_unique<testsrv::TestServer>();
        m_server->addAccount("alice", "secret");
    }

    // Runs to the end and checks: exit 1, the banner, then exactly one
    // line besides warnings (and the set-up line of a first sign-in that
    // passed before a later step failed), beginning with expected.
    void expectOneFailureLine(const std::string& expected, const std::string& what) {
        const RunResult run = runToEnd();
        EXPECT_EQ(1, run.status) << what << "\n" << run.text();
        std::vector<std::string> lines;
        for (const std::string& line : run.withoutWarnings()) {
            if (line != SETUP_COMPLETE)
                lines.push_back(line);
        }
        ASSERT_EQ(2u, lines.size()) << what << "\n" << run.text();
        EXPECT_EQ(BANNER, lines[0]) << what;
        EXPECT_TRUE(beginsWith(lines[1], expected)) << what << ": " << lines[1];
    }

    // An account the server refuses (a wrong password): a first start that
    // ends after its set-up steps. (A server that is not reached is tried
    // again until it answers.)
    VariantRow refusedAccount() const { return accountConfig(m_server->baseUrl(), "alice", "wrong"); }

    std::unique_ptr<testsrv::TestServer> m_server;
};

TEST_F(SyncconStart, WithoutAConfigurationFileTheLineSaysWhereAndWhatItNeeds) {
    const RunResult run = runToEnd();
    EXPECT_EQ(1, run.status);
    ASSERT_EQ(2u, run.lines.size()) << run.text();
    EXPECT_EQ(BANNER, run.lines[0]);
    const std::string& line = run.lines[1];
    EXPECT_TRUE(beginsWith(line, "Error: Failed to read syncconconfig.xml ")) << line;
    EXPECT_NE(std::string::npos, line.find(configPath())) << line;
    for (const char* word : {"url", "account", "password", "README"})
        EXPECT_NE(std::string::npos, line.find(word)) << word << " in " << line;
    // Nothing was made in the home folder.
    EXPECT_FALSE(Poco::File(dataFolder()).exists());
}

// Every case ends start-up with one line and status 1.
TEST_F(SyncconStart, EachFailureEndsWithOneLineAndStatusOne) {
    struct Case {
        std::string what;
        std::function<void()> prepare;
        std::string line;
    };
    const std::string url = m_server->baseUrl();
    const std::vector<Case> cases = {
        {"not XML", [&] { std::ofstream(configPath()) << "url=http://x\n"; },
         "Error: Failed to read syncconconfig.xml (" + configPath() +
             "): it is malformed at line 1, column 1 (it holds no XML element)"},
        {"an end tag missing",
         [&] {
             std::ofstream(configPath()) << "<variantrow>\n  <rowentry><name>url</name><value>x</value>\n"
                                            "</variantrow>\n";
         },
         "Error: Failed to read syncconconfig.xml (" + configPath() +
             "): it is malformed at line 3, column 1 (Error reading end tag.)"},
        {"XML of another form",
         [&] { std::ofstream(configPath()) << "<variantrow><rowentry><value>x</value></rowentry></variantrow>"; },
         "Error: Failed to read syncconconfig.xml (" + configPath() + "): it is not a record file"},
        {"https without the TLS files beside the program",
         [&] { writeConfig(accountConfig("https://127.0.0.1:" + std::to_string(m_server->port()))); },
         "Error: Failed to set up TLS for https://127.0.0.1:"},
        {"wrong password", [&] { writeConfig(accountConfig(url, "alice", "wrong")); }, CONNECT_FAILURE},
        {"no sync plug-in",
         [&] {
             testsrv::shareModel(*m_server)->with([](testsrv::ShareData& d) {
                 for (auto it = d.plugins.begin(); it != d.plugins.end();) {
                     bool sync = false;
                     for (const auto& field : *it)
                         sync = sync || (field.first == "name" && field.second == "sync");
                     it = sync ? d.plugins.erase(it) : it + 1;
                 }
             });
             writeConfig(accountConfig(url));
         },
         CONNECT_FAILURE + "Verify that the sync app is installed on the server"},
        {"another server kind",
         [&] {
             testsrv::signInState(*m_server).setStatusFields({{"OS", "OTHER_CLOUD"}});
             writeConfig(accountConfig(url));
         },
         CONNECT_FAILURE + "Not a valid Cloud Server."},
        {"wrong entry type",
         [&] {
             VariantRow row = accountConfig(url);
             row["offline_folder_count"] = "1";
             writeConfig(row);
         },
         "Error: The entry \"offline_folder_count\" of syncconconfig.xml must be of type int"},
        {"first run without a password",
         [&] {
             VariantRow row = accountConfig(url);
             row["password"] = "";
             writeConfig(row);
         },
         "Error: syncconconfig.xml needs the entries url, account and password"},
    };
    for (const Case& c : cases) {
        // Each case is a first start in a fresh home folder.
        Poco::File(homeFolder()).remove(true);
        Poco::File(homeFolder()).createDirectories();
        c.prepare();
        expectOneFailureLine(c.line, c.what);
        // Back to a server that lets alice in.
        testsrv::signInState(*m_server).setStatusFields({{"OS", "ORVANE_CLOUD"}});
        testsrv::shareModel(*m_server)->with([](testsrv::ShareData& d) {
            d.plugins = {{{"name", "sync"}, {"version", "2.0"}}};
        });
    }
}

TEST_F(SyncconStart, EmailAccountWithoutCurrentProfileIsRefused) {
    m_server->addAccount("alice@example.test", "secret");
    m_server->route("/core/getsystemstatus", [](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& r) {
        r.body = testsrv::recordsXml("systemstatus", "status", {{{"OS", "ORVANE_CLOUD"}}});
    });
    writeConfig(accountConfig(m_server->baseUrl(), "alice@example.test"));
    expectOneFailureLine("Error: Invalid Username Specified, Login with your email address failed! ", "e-mail");
}

// A wrong offline entry no longer ends the start: it is refused in one
// line naming it and its field, the good job is stored, a stored job at the
// refused entry's local folder stays as it was (one that no entry names is
// deleted), and synccon starts.
TEST_F(SyncconStart, AWrongOfflineEntryIsRefusedAloneAndSyncconStarts) {
    const std::string oldFolder = m_dir.file("old");
    const std::string newFolder = m_dir.file("new");
    const std::string sixFields = " where six are needed: local|remote|type|schedule|recurse|remotedelete";
    struct Case {
        std::string what;
        Orvane::Data::VariantField second; // offline_folder_2; empty: left out
        std::string reason;
        bool kept; // the stored job at oldFolder stays
    };
    const std::vector<Case> cases = {
        {"five fields", oldFolder + "|/alice/old|0|manual|1", "it holds 5 fields separated by \"|\"" + sixFields,
         true},
        {"seven fields", oldFolder + "|/alice/old|0|manual|1|0|x", "it holds 7 fields separated by \"|\"" + sixFields,
         true},
        {"a schedule of 0", oldFolder + "|/alice/other|2|0|1|0",
         "field 4 (schedule) \"0\" must be manual, realtime, 30m, 1h, 2h, 4h, 8h, 24h or Custom Schedule "
         "=D,D@HH:MM:SS[-HH:MM:SS] (days -1 for every day or 0 Sunday to 6 Saturday)",
         true},
        {"an entry of type int", Orvane::Data::VariantField(4),
         "the entry is of type int; it must be a string of six fields local|remote|type|schedule|recurse|remotedelete",
         false},
        {"the count beyond the entries", Orvane::Data::VariantField(),
         "the entry is missing (offline_folder_count is 2); each entry up to the count must be a string of six "
         "fields local|remote|type|schedule|recurse|remotedelete",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is a first start in a fresh home folder with one job
        // stored.
        Poco::File(homeFolder()).remove(true);
        Poco::File(dataFolder()).createDirectories();
        {
            Orvane::Sync::FOOfflineDB db;
            ASSERT_TRUE(db.openDB(dataFolder() + "/offline.db", ""));
            // A manual job: no run of it changes its row while synccon is up.
            Orvane::Sync::FOOfflineJobData old("/alice/old", oldFolder, 2, true, "manual", "2024-01-02 03:04:05",
                                               "5s", false, true);
            ASSERT_TRUE(db.FOAddJobRecord(&old));
            db.closeDB();
        }
        VariantRow row = accountConfig(m_server->baseUrl());
        row["offline_folder_count"] = 2;
        row["offline_folder_1"] = newFolder + "|/alice/new|0|manual|1|0";
        if (!c.second.isEmpty())
            row["offline_folder_2"] = c.second;
        writeConfig(row);

        std::vector<std::string> lines;
        {
            auto child = launch();
            if (!child->readUntil(STARTING_SYNC, lines)) {
                ADD_FAILURE() << "synccon ended before it started:\n" << RunResult{0, lines}.text();
                continue;
            }
            EXPECT_TRUE(child->running());
            child->stop();
        }
        const std::string text = RunResult{0, lines}.text();
        std::vector<std::string> offlineLines;
        for (const std::string& line : lines) {
            if (line.find("offline_folder_") != std::string::npos || line.find("Offline Folder: ") != std::string::npos)
                offlineLines.push_back(line);
        }
        std::vector<std::string> expected = {
            "Warning: offline_folder_2 of syncconconfig.xml is refused: " + c.reason +
            (c.kept ? "; the stored job at " + oldFolder + " is left as it was" : std::string()) +
            "; the other offline jobs go on."};
        if (!c.kept)
            expected.push_back("Deleting Offline Folder: " + oldFolder + " <--> /alice/old");
        expected.push_back("Adding New Offline Folder: " + newFolder + " <--> /alice/new");
        EXPECT_EQ(expected, offlineLines) << text;

        Orvane::Sync::FOOfflineDB db;
        ASSERT_TRUE(db.openDB(dataFolder() + "/offline.db", ""));
        const Orvane::Sync::FOOfflineJobDataPtr added = db.getFOJobRecord(newFolder);
        EXPECT_TRUE(added && added->remotePath == "/alice/new");
        const Orvane::Sync::FOOfflineJobDataPtr old = db.getFOJobRecord(oldFolder);
        EXPECT_EQ(c.kept, static_cast<bool>(old));
        if (old) {
            EXPECT_EQ("/alice/old", old->remotePath);
            EXPECT_EQ(2, old->syncType);
            EXPECT_EQ("manual", old->schedule);
            EXPECT_EQ("2024-01-02 03:04:05", old->lastRun);
            EXPECT_TRUE(old->sendEmail);
        }
    }
}

TEST_F(SyncconStart, UnreadableDataFolderPrintsItsPath) {
    // A file where the data folder's parent should be.
    std::ofstream(homeFolder() + "/CirvaultSyncData") << "x";
    writeConfig(accountConfig(m_server->baseUrl()));
    expectOneFailureLine("Error: Failed to create data directory.. Exiting Application " + dataFolder(),
                         "data folder");
}

// A location entry of another type ends start-up with a line naming it:
// another place would begin a sync of its own there.
TEST_F(SyncconStart, WrongTypeOfALocationInTheSettingsFileNamesTheEntry) {
    VariantRow settingsFile;
    settingsFile["syncfolderlocation"] = 3;
    ASSERT_TRUE(settingsFile.write(homeFolder() + "/syncclientconfig.xml"));
    writeConfig(accountConfig(m_server->baseUrl()));
    expectOneFailureLine("Error: The entry \"syncfolderlocation\" of syncclientconfig.xml must be of type string",
                         "syncfolderlocation");
}

// A level entry of another type is named once, with its value, on the
// screen and in the log, and synccon starts on its default.
TEST_F(SyncconStart, WrongTypeOfTheLogLevelIsNamedAndSyncconStarts) {
    VariantRow settingsFile;
    settingsFile["loglevel"] = 3;
    settingsFile["ssllevel"] = 7;
    ASSERT_TRUE(settingsFile.write(homeFolder() + "/syncclientconfig.xml"));
    writeConfig(accountConfig(m_server->baseUrl()));
    auto child = launch();
    std::vector<std::string> lines;
    ASSERT_TRUE(child->readUntil(STARTING_SYNC, lines)) << RunResult{0, lines}.text();
    EXPECT_TRUE(child->running());
    child->stop();
    std::vector<std::string> named;
    for (const std::string& line : lines) {
        if (line.find("loglevel") != std::string::npos)
            named.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{"Warning: The entry \"loglevel\" of syncclientconfig.xml holds \"3\", which "
                                        "cannot be used (stored as int where string is expected); its default "
                                        "\"trace\" is used instead."}),
              named);
    // The log was not open yet when the entries were read; each is written
    // there once when it is.
    const std::string log = TempFolder::slurp(dataFolder() + "/syncclient.log");
    for (const std::string entry : {"loglevel", "ssllevel"}) {
        const std::string text = "The entry \"" + entry + "\" of syncclientconfig.xml holds \"" +
                                 (entry == "loglevel" ? "3" : "7") + "\", which cannot be used";
        std::size_t logged = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++logged;
        EXPECT_EQ(1u, logged) << entry << "\n" << log;
    }
}

// A good first start: the banner, the set-up line, the start line; the
// account is stored (in lower case), the data folder is private, the
// per-user settings file holds the two location entries, and the process
// stays up until it is ended. A second start with a file naming another
// account does not sign in again.
TEST_F(SyncconStart, FirstStartSignsInAndSecondStartDoesNot) {
    writeConfig(accountConfig(m_server->baseUrl(), "Alice"));
    {
        auto child = launch();
        std::vector<std::string> lines;
        ASSERT_TRUE(child->readUntil(STARTING_SYNC, lines));
        const RunResult shown{0, lines};
        const std::vector<std::string> plain = shown.withoutWarnings();
        EXPECT_EQ((std::vector<std::string>{BANNER, SETUP_COMPLETE, STARTING_SYNC}), plain) << shown.text();
        EXPECT_TRUE(child->running());
        child->stop();
    }
    struct stat st;
    ASSERT_EQ(0, ::stat(dataFolder().c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    VariantRow settingsFile;
    ASSERT_TRUE(settingsFile.read(homeFolder() + "/syncclientconfig.xml"));
    EXPECT_EQ("DEFAULT", settingsFile["syncclientlocation"].getString());
    EXPECT_EQ("DEFAULT", settingsFile["syncfolderlocation"].getString());
    {
        Orvane::Sync::FSSyncDB db;
        ASSERT_TRUE(db.openDB(dataFolder() + "/syncclient.db", ""));
        EXPECT_EQ("alice", db.getConfigValue("config", "profile", ""));
        EXPECT_EQ(m_server->baseUrl(), db.getConfigValue("config", "url", ""));
        EXPECT_EQ("ORVANE_CLOUD", db.getConfigValue("config", "os", ""));
        db.closeDB();
    }

    m_server->addAccount("bob", "bobpw");
    writeConfig(accountConfig(m_server->baseUrl(), "bob", "bobpw"));
    m_server->clearJournal();
    {
        auto child = launch();
        std::vector<std::string> lines;
        ASSERT_TRUE(child->readUntil(STARTING_SYNC, lines));
        const RunResult shown{0, lines};
        EXPECT_EQ((std::vector<std::string>{BANNER, STARTING_SYNC}), shown.withoutWarnings()) << shown.text();
        child->stop();
    }
    // Every sign-in of the second start was alice's (the status refresh).
    const auto signIns = m_server->journalFor("/core/loginguest");
    EXPECT_FALSE(signIns.empty());
    for (const auto& entry : signIns)
        EXPECT_EQ(std::string::npos, entry.body.find("bob")) << entry.body;
    Orvane::Sync::FSSyncDB db;
    ASSERT_TRUE(db.openDB(dataFolder() + "/syncclient.db", ""));
    EXPECT_EQ("alice", db.getConfigValue("config", "profile", ""));
}

TEST_F(SyncconStart, WarnsOnceForAFileOthersCanReadAndOnceForPlainHttp) {
    // The password is refused: start-up still ends, after the warnings.
    const std::string url = m_server->baseUrl();
    writeConfig(refusedAccount());
    ASSERT_EQ(0, ::chmod(configPath().c_str(), 0644));
    const RunResult run = runToEnd();
    EXPECT_EQ(1, run.status);
    std::vector<std::string> warnings;
    for (const std::string& line : run.lines) {
        if (beginsWith(line, "Warning: "))
            warnings.push_back(line);
    }
    ASSERT_EQ(2u, warnings.size()) << run.text();
    EXPECT_NE(std::string::npos, warnings[0].find(configPath())) << warnings[0];
    EXPECT_NE(std::string::npos, warnings[0].find("password")) << warnings[0];
    EXPECT_NE(std::string::npos, warnings[1].find(url)) << warnings[1];
    EXPECT_NE(std::string::npos, warnings[1].find("plain HTTP")) << warnings[1];

    // A private file draws no warning about itself.
    ASSERT_EQ(0, ::chmod(configPath().c_str(), 0600));
    const RunResult second = runToEnd();
    int fileWarnings = 0;
    for (const std::string& line : second.lines)
        fileWarnings += beginsWith(line, "Warning: ") && line.find(configPath()) != std::string::npos ? 1 : 0;
    EXPECT_EQ(0, fileWarnings) << second.text();
}

// Locations from the per-user settings file are used as written: the data
// folder gets no "client" appended and is made private.
TEST_F(SyncconStart, LocationsFromTheSettingsFileAreUsedAsWritten) {
    const std::string data = m_dir.file("elsewhere/data");
    const std::string sync = m_dir.file("elsewhere/sync");
    VariantRow settingsFile;
    settingsFile["syncclientlocation"] = data;
    settingsFile["syncfolderlocation"] = sync;
    settingsFile["loglevel"] = "information";
    ASSERT_TRUE(settingsFile.write(homeFolder() + "/syncclientconfig.xml"));
    writeConfig(accountConfig(m_server->baseUrl(), "alice", "wrong"));
    expectOneFailureLine(CONNECT_FAILURE, "wrong password");
    struct stat st;
    ASSERT_EQ(0, ::stat(data.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    EXPECT_TRUE(Poco::File(data + "/syncclient.db").exists());
    EXPECT_TRUE(Poco::File(sync).exists());
    EXPECT_FALSE(Poco::File(dataFolder()).exists());
    EXPECT_FALSE(Poco::File(data + "/client").exists());
}

// An unreadable settings file is no failure: a new one holds the two
// location entries, and the old one is kept beside it.
// One warning line names the kept copy and why the file was not read.
TEST_F(SyncconStart, AnUnreadableSettingsFileIsReplacedAndKept) {
    const std::string path = homeFolder() + "/syncclientconfig.xml";
    std::ofstream(path) << "<variantrow>\n<rowentry><name>skipdeleteapproval</name>\n</variantrow>\n";
    writeConfig(refusedAccount());
    const RunResult run = runToEnd();
    EXPECT_EQ(1, run.status) << run.text();
    std::vector<std::string> told;
    for (const std::string& line : run.lines) {
        if (line.find(path + ".bad") != std::string::npos)
            told.push_back(line);
    }
    ASSERT_EQ(1u, told.size()) << run.text();
    EXPECT_EQ(0u, told[0].find("Warning: " + path +
                               " could not be read (it is malformed at line 3, column 1 (Error reading end tag.)); "
                               "it is kept as " + path + ".bad and"))
        << told[0];
    EXPECT_NE(std::string::npos, told[0].find("skipdeleteapproval")) << told[0];
    VariantRow settingsFile;
    ASSERT_TRUE(settingsFile.read(path));
    EXPECT_EQ("DEFAULT", settingsFile["syncclientlocation"].getString());
    EXPECT_EQ("DEFAULT", settingsFile["syncfolderlocation"].getString());
    EXPECT_EQ("<variantrow>\n<rowentry><name>skipdeleteapproval</name>\n</variantrow>\n",
              TempFolder::slurp(path + ".bad"));
    EXPECT_TRUE(Poco::File(dataFolder() + "/syncclient.db").exists());
}

// An unreadable settings file that cannot be moved aside (every name of a
// copy is taken, the first by a folder) is left as it is, never
// overwritten, and no copy is replaced; one line says so and the defaults
// are used.
TEST_F(SyncconStart, AnUnreadableSettingsFileThatCannotBeMovedIsLeftAsItIs) {
    const std::string path = homeFolder() + "/syncclientconfig.xml";
    const std::string text = "<variantrow><rowentry>";
    std::ofstream(path) << text;
    Poco::File(path + ".bad").createDirectories();
    std::ofstream(path + ".bad/inside") << "x";
    for (int n = 2; n <= Orvane::Sync::kMaxSettingsFileCopies; ++n)
        std::ofstream(path + ".bad." + std::to_string(n)) << "copy " << n;
    writeConfig(refusedAccount());
    const RunResult run = runToEnd();
    EXPECT_EQ(1, run.status) << run.text();
    std::vector<std::string> told;
    for (const std::string& line : run.lines) {
        if (line.find(path) != std::string::npos)
            told.push_back(line);
    }
    ASSERT_EQ(1u, told.size()) << run.text();
    EXPECT_EQ(0u, told[0].find("Warning: " + path + " could not be read (it is malformed")) << told[0];
    EXPECT_NE(std::string::npos, told[0].find(" nor be moved to " + path + ".bad." +
                                              std::to_string(Orvane::Sync::kMaxSettingsFileCopies) + " ("))
        << told[0];
    EXPECT_EQ(text, TempFolder::slurp(path));
    EXPECT_EQ("x", TempFolder::slurp(path + ".bad/inside"));
    for (int n = 2; n <= Orvane::Sync::kMaxSettingsFileCopies; ++n)
        EXPECT_EQ("copy " + std::to_string(n), TempFolder::slurp(path + ".bad." + std::to_string(n)));
    EXPECT_TRUE(Poco::File(dataFolder() + "/syncclient.db").exists());
}

// The server takes another password now. Each start sends the stored
// password once; the file's password is sent only when it is another one,
// and once accepted it is stored (the next start sends the stored password
// no more) for the same account.
TEST_F(SyncconStart, AStartSendsARefusedPasswordOnceAndANewOneOnlyWhenItDiffers) {
    writeConfig(accountConfig(m_server->baseUrl()));
    {
        auto child = launch();
        std::vector<std::string> lines;
        ASSERT_TRUE(child->readUntil(STARTING_SYNC, lines));
        child->stop();
    }
    m_server->addAccount("alice", "n3w-Pa55");
    // The sign-ins that sent this password.
    auto sent = [&](const std::string& password) {
        std::size_t n = 0;
        for (const auto& entry : m_server->journalFor("/core/loginguest")) {
            const std::string field = "password=" + password;
            const std::size_t at = entry.body.find(field);
            const std::size_t end = at + field.size();
            n += at != std::string::npos && (end == entry.body.size() || entry.body[end] == '&');
        }
        return n;
    };
    struct Case {
        std::string what;
        std::string password;
        std::string line;   // read up to this line, then the process is ended
        bool newPassword;   // the line of a new password came
        std::size_t stored; // sign-ins with the stored "secret"
        std::size_t file;   // sign-ins with the file's other password (0: not counted)
    };
    const std::vector<Case> cases = {
        {"the file holds the refused password", "secret", "Sign-in failed: ", false, 1, 0},
        {"the file's password is refused too", "wrong", "Sign-in failed: ", false, 1, 1},
        {"the file's password is the new one", "n3w-Pa55", STARTING_SYNC, true, 1, 0},
        {"the new password is stored", "n3w-Pa55", STARTING_SYNC, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(accountConfig(m_server->baseUrl(), "alice", c.password));
        m_server->clearJournal();
        auto child = launch();
        std::vector<std::string> lines;
        ASSERT_TRUE(child->readUntil(c.line, lines)) << RunResult{0, lines}.text();
        child->stop();
        const std::string text = RunResult{0, lines}.text();
        EXPECT_EQ(c.newPassword, text.find("Signed in with the new password in ") != std::string::npos) << text;
        EXPECT_EQ(c.stored, sent("secret")) << text;
        if (c.file > 0) {
            EXPECT_EQ(c.file, sent(c.password)) << text;
        }
    }
    Orvane::Sync::FSSyncDB db;
    ASSERT_TRUE(db.openDB(dataFolder() + "/syncclient.db", ""));
    EXPECT_EQ("alice", db.getConfigValue("config", "profile", ""));
    EXPECT_EQ(Orvane::Util::getSHA1Hash("n3w-Pa55"), db.getConfigValue("config", "sha1password", ""));
}
