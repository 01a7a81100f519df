// The engine object's construction: the settings file it reads, creates or
// sets aside, the log it writes, and the modes of the files it makes.
#include "EngineTestSupport.h"

#include "LogCapture.h"
#include "SettingsFileAside.h"
#include "common/NamedPipe.h"
#include "common/ScopedUmask.h"
#include "common/TextFiles.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <set>
#include <thread>

using namespace Orvane::Sync;
using Orvane::Data::VariantField;
using Orvane::Data::VariantRow;
using enginetest::EngineFixture;

namespace {

// The messages from the first that begins with `from` to the next that
// begins with `to`, both included.
std::vector<std::string> block(const std::vector<std::string>& messages, const std::string& from,
                               const std::string& to) {
    auto begin = std::find_if(messages.begin(), messages.end(),
                              [&](const std::string& m) { return m.compare(0, from.size(), from) == 0; });
    if (begin == messages.end())
        return {};
    auto end = std::find_if(begin + 1, messages.end(),
                            [&](const std::string& m) { return m.compare(0, to.size(), to) == 0; });
    return std::vector<std::string>(begin, end == messages.end() ? end : end + 1);
}

} // namespace

TEST_F(EngineFixture, ConfigFilePathIsInTheHomeFolder) {
    EXPECT_EQ(homeFolder() + "/syncclientconfig.xml", FSAppRunner::getConfigFilePath());
    FakeHome slashed(homeFolder() + "//");
    EXPECT_EQ(homeFolder() + "/syncclientconfig.xml", FSAppRunner::getConfigFilePath());
}

TEST_F(EngineFixture, MissingSettingsFileIsCreatedPrivateWithTheSyncFolderLocationOnly) {
    ScopedUmask umask(022);
    auto engine = construct();

    VariantRow row;
    ASSERT_TRUE(row.read(configPath()));
    ASSERT_EQ(1u, row.getNumFields());
    ASSERT_TRUE(row.hasField("syncfolderlocation"));
    EXPECT_EQ("DEFAULT", row["syncfolderlocation"].getString()); // a string field
    EXPECT_EQ(0600, permissionsOf(configPath()));
    EXPECT_FALSE(Poco::File(configPath() + ".bad").exists());
}

// The debug line of a missing file goes to the logger "Sync" before the log
// is set up; quiet leaves the loggers alone, so it can be seen there.
TEST_F(EngineFixture, MissingSettingsFileIsLoggedBeforeTheLogSetUp) {
    testsrv::LogCapture sync("Sync");
    auto engine = construct(true);
    EXPECT_TRUE(sync.contains("Unable to read syncclientconfig.xml, creating one", Poco::Message::PRIO_DEBUG))
        << sync.text();
}

// The copy of an earlier unreadable file stays: the new copy takes the next
// free name, and the log line names it.
TEST_F(EngineFixture, UnparsableSettingsFileIsKeptByteForByteBesideTheNewOne) {
    const std::string broken = "<variantrow><rowentry><name>url</name><type>string</type>"
                               "<value>https://files.example</value></rowentry>\x01<unclosed";
    {
        std::ofstream out(configPath(), std::ios::binary);
        out << broken;
    }
    {
        std::ofstream older(configPath() + ".bad", std::ios::binary);
        older << "an older unreadable file";
    }
    auto engine = construct();

    EXPECT_EQ("an older unreadable file", TempFolder::slurp(configPath() + ".bad"));
    EXPECT_EQ(broken, TempFolder::slurp(configPath() + ".bad.2"));
    VariantRow row;
    ASSERT_TRUE(row.read(configPath()));
    EXPECT_EQ(1u, row.getNumFields());
    EXPECT_EQ("DEFAULT", row["syncfolderlocation"].getString());
    const auto messages = logMessages();
    EXPECT_EQ(1, EngineFixture::countPrefix(messages, "Settings file " + configPath() +
                                                          " could not be read; it was kept as " + configPath() +
                                                          ".bad.2 and a new one was written"))
        << logText();
}

// Two breakages in a row: each copy keeps its file, the listener hears of
// each with its own name.
TEST_F(EngineFixture, TwoUnreadableFilesInARowKeepACopyEach) {
    std::vector<SettingsFileSetAside> heard;
    setSettingsFileSetAsideListener([&heard](const SettingsFileSetAside& event) { heard.push_back(event); });
    struct Reset {
        ~Reset() { setSettingsFileSetAsideListener(nullptr); }
    } reset;
    auto engine = construct(true);
    const std::string texts[] = {"first broken file", "<variantrow><rowentry>second"};
    for (const std::string& text : texts) {
        {
            std::ofstream out(configPath(), std::ios::binary | std::ios::trunc);
            out << text;
        }
        EXPECT_TRUE(engine->editClientConfig([](VariantRow& row, bool wasRead) {
            EXPECT_FALSE(wasRead);
            row["language"] = VariantField("german");
            return true;
        }));
    }
    EXPECT_EQ(texts[0], TempFolder::slurp(configPath() + ".bad"));
    EXPECT_EQ(texts[1], TempFolder::slurp(configPath() + ".bad.2"));
    ASSERT_EQ(2u, heard.size());
    EXPECT_EQ(configPath() + ".bad", heard[0].badCopy);
    EXPECT_EQ(configPath() + ".bad.2", heard[1].badCopy);
    EXPECT_EQ("german", engine->getClientConfig()["language"].getString());
}

// A pipe as the settings file: construction goes past it without opening it
// for reading, logs it, and leaves it in place; edits write nothing.
TEST_F(EngineFixture, APipeAsTheSettingsFileIsLeftInPlaceAndNeverOpened) {
    testpipe::NamedPipe pipe(configPath());
    ASSERT_TRUE(pipe.made());
    std::vector<SettingsFileSetAside> heard;
    setSettingsFileSetAsideListener([&heard](const SettingsFileSetAside& event) { heard.push_back(event); });
    struct Reset {
        ~Reset() { setSettingsFileSetAsideListener(nullptr); }
    } reset;

    std::future<std::unique_ptr<FSAppRunner>> built = std::async(std::launch::async, [this] { return construct(); });
    bool readerSeen = false;
    ASSERT_TRUE(pipe.waitWithoutReader(
        [&] { return built.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, readerSeen))
        << (readerSeen ? "the settings file was opened for reading" : "construction did not end");
    auto engine = built.get();
    ASSERT_TRUE(engine);
    EXPECT_EQ(1, EngineFixture::countPrefix(logMessages(), "Settings file " + configPath() +
                                                               " is a pipe, not a regular file, and was not read"))
        << logText();

    bool called = false;
    std::future<bool> edit = std::async(std::launch::async, [&] {
        return engine->editClientConfig([&](VariantRow&, bool) {
            called = true;
            return true;
        });
    });
    ASSERT_TRUE(pipe.waitWithoutReader(
        [&] { return edit.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, readerSeen))
        << (readerSeen ? "the edit opened the settings file for reading" : "the edit did not end");
    EXPECT_FALSE(edit.get());
    EXPECT_FALSE(called);
    EXPECT_EQ(0u, engine->getClientConfig().getNumFields());
    EXPECT_TRUE(pipe.inPlace());
    EXPECT_FALSE(Poco::File(configPath() + ".bad").exists());
    // Told once, with the file itself as where its content is.
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(configPath(), heard[0].path);
    EXPECT_EQ(configPath(), heard[0].badCopy);
}

TEST_F(EngineFixture, ReadableSettingsFileIsLeftAsItIs) {
    VariantRow row;
    row["url"] = VariantField("https://files.example");
    row["maxthreads"] = VariantField(8);
    writeConfig(row);
    const std::string before = TempFolder::slurp(configPath());
    auto engine = construct();
    EXPECT_EQ(before, TempFolder::slurp(configPath()));
    EXPECT_FALSE(Poco::File(configPath() + ".bad").exists());
}

// Two threads changing different keys through the engine's helper: each
// read-modify-write runs under the engine's lock, so no key is lost.
TEST_F(EngineFixture, ConcurrentSettingsEditsKeepEveryKey) {
    auto engine = construct(true);
    const int perThread = 40;
    auto editor = [&](const std::string& prefix) {
        for (int i = 0; i < perThread; ++i) {
            EXPECT_TRUE(engine->editClientConfig([&](VariantRow& row, bool wasRead) {
                EXPECT_TRUE(wasRead);
                row[prefix + std::to_string(i)] = VariantField(i);
                return true;
            }));
        }
    };
    std::thread a(editor, "a");
    std::thread b(editor, "b");
    a.join();
    b.join();
    VariantRow row = engine->getClientConfig();
    EXPECT_EQ(static_cast<uint64_t>(2 * perThread + 1), row.getNumFields());
    for (int i = 0; i < perThread; ++i) {
        EXPECT_TRUE(row.hasField("a" + std::to_string(i))) << i;
        EXPECT_TRUE(row.hasField("b" + std::to_string(i))) << i;
    }
}

TEST_F(EngineFixture, EditOfAnUnreadableFileSetsItAsideFirst) {
    auto engine = construct(true);
    {
        std::ofstream out(configPath(), std::ios::binary | std::ios::trunc);
        out << "not a record";
    }
    EXPECT_TRUE(engine->editClientConfig([](VariantRow& row, bool wasRead) {
        EXPECT_FALSE(wasRead);
        EXPECT_EQ(0u, row.getNumFields());
        row["language"] = VariantField("german");
        return true;
    }));
    EXPECT_EQ("not a record", TempFolder::slurp(configPath() + ".bad"));
    EXPECT_EQ("german", engine->getClientConfig()["language"].getString());

    // What is no regular file is left in place, neither edited nor
    // replaced: here a folder stands at the settings file's place.
    Poco::File(configPath()).remove();
    Poco::File(configPath()).createDirectories();
    bool called = false;
    EXPECT_FALSE(engine->editClientConfig([&](VariantRow&, bool) {
        called = true;
        return true;
    }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(Poco::File(configPath()).isDirectory());
    EXPECT_FALSE(Poco::File(configPath() + ".bad.2").exists());
    EXPECT_EQ("not a record", TempFolder::slurp(configPath() + ".bad"));

    // A file that cannot be moved aside (every name of a copy is taken) is
    // neither edited nor overwritten, and no copy is replaced.
    Poco::File(configPath()).remove();
    {
        std::ofstream out(configPath(), std::ios::binary);
        out << "unreadable again";
    }
    for (int n = 2; n <= kMaxSettingsFileCopies; ++n) {
        std::ofstream out(settingsFileBadCopy(configPath(), n), std::ios::binary);
        out << n;
    }
    EXPECT_FALSE(engine->editClientConfig([&](VariantRow&, bool) {
        called = true;
        return true;
    }));
    EXPECT_FALSE(called);
    EXPECT_EQ("unreadable again", TempFolder::slurp(configPath()));
    EXPECT_EQ("not a record", TempFolder::slurp(configPath() + ".bad"));
    for (int n = 2; n <= kMaxSettingsFileCopies; ++n)
        EXPECT_EQ(std::to_string(n), TempFolder::slurp(settingsFileBadCopy(configPath(), n)));
}

// The program hears of every settings file set aside, once, with the name of
// the copy, and of one left in place (a folder) once, with its own path; a
// readable file, a missing one and one that cannot be moved are not
// reported.
TEST_F(EngineFixture, EverySettingsFileSetAsideIsReportedOnceWithItsCopy) {
    std::vector<SettingsFileSetAside> heard;
    setSettingsFileSetAsideListener([&heard](const SettingsFileSetAside& event) { heard.push_back(event); });
    struct Reset {
        ~Reset() { setSettingsFileSetAsideListener(nullptr); }
    } reset;

    auto engine = construct(true); // no file: created, nothing to report
    EXPECT_TRUE(engine->editClientConfig([](VariantRow&, bool) { return false; })); // readable
    EXPECT_TRUE(heard.empty());

    {
        std::ofstream out(configPath(), std::ios::binary | std::ios::trunc);
        out << "not a record";
    }
    EXPECT_TRUE(engine->editClientConfig([](VariantRow& row, bool) {
        row["language"] = VariantField("german");
        return true;
    }));
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(configPath(), heard[0].path);
    EXPECT_EQ(configPath() + ".bad", heard[0].badCopy);
    EXPECT_EQ("not a record", TempFolder::slurp(heard[0].badCopy));
    EXPECT_TRUE(engine->editClientConfig([](VariantRow&, bool) { return false; })); // the new file reads
    EXPECT_EQ(1u, heard.size());

    Poco::File(configPath()).remove();
    Poco::File(configPath()).createDirectories();
    EXPECT_FALSE(engine->editClientConfig([](VariantRow&, bool) { return true; }));
    EXPECT_FALSE(engine->editClientConfig([](VariantRow&, bool) { return true; }));
    ASSERT_EQ(2u, heard.size());
    EXPECT_EQ(configPath(), heard[1].path);
    EXPECT_EQ(configPath(), heard[1].badCopy);

    Poco::File(configPath()).remove();
    {
        std::ofstream out(configPath(), std::ios::binary);
        out << "not a record either";
    }
    for (int n = 2; n <= kMaxSettingsFileCopies; ++n) {
        std::ofstream out(settingsFileBadCopy(configPath(), n), std::ios::binary);
        out << n;
    }
    EXPECT_FALSE(engine->editClientConfig([](VariantRow&, bool) { return true; }));
    EXPECT_EQ(2u, heard.size());
}

TEST_F(EngineFixture, LogHoldsBannerSystemLinesAndSettingsDumpInOrderWithoutSecrets) {
    FSAppRunner::setNodeNameSource([] { return std::string("my-pc.local"); });
    FSAppRunner::setAdminDefaultsSource([] {
        return FSAppRunner::AdminDefaults{{"password", "adm1nS3cret"}, {"serverurl", "https://srv.example"}};
    });
    VariantRow row;
    row["httpproxyhost"] = VariantField("proxy.example");
    row["httpproxyport"] = VariantField("3128");
    row["httpproxyuser"] = VariantField("proxyuser");
    row["httpproxypassword"] = VariantField("pr0xyS3cret");
    writeConfig(row);
    auto engine = construct();

    const std::string text = logText();
    EXPECT_EQ(std::string::npos, text.find("pr0xyS3cret")) << text;
    EXPECT_EQ(std::string::npos, text.find("adm1nS3cret")) << text;

    const auto messages = logMessages();
    const std::string data = dataFolder();
    // The lines that open the log, one prefix each, in this order.
    const std::vector<std::string> order = {
        "***********TESSARY CLIENT LOG STARTUP **********",
        "Running on OS : ",
        "Running on OS Version : ",
        "Running on OS Arch : ",
        "Running System Version : 21.3.0.7484",
        "Built on : ",
        "Host Name : my-pc.local",
        "Running Sync Protocol Version: 2",
        "Using Resource Path: " + m_dir.file("program"),
        "Using Base Path: " + data,
        "Using Sync Path: " + syncFolder(),
        "DefaultCfg: password ==> ***",
        "DefaultCfg: serverurl ==> https://srv.example",
        "Sync Config Path: " + configPath(),
        "Settings Path: " + syncFolder(),
        "Settings ipcPort: 34320",
        "Resource path: " + m_dir.file("program"),
        "Setting up DB: " + data + "/syncclient.db",
        "Setting up DB completed: " + data + "/syncclient.db",
        "Cleaning DB Activity completed",
        "Setting up Offline DB: " + data + "/offline.db",
        "Setting up Offline DB completed: " + data + "/offline.db",
        "Friendly Name: mypclocal",
        "Client ID: ",
        " === SETTINGS === ",
    };
    EXPECT_EQ("", missingInOrder(messages, order)) << text;

    const std::vector<std::string> dump = {
        " === SETTINGS === ",
        "SyncPath: " + syncFolder(),
        "SyncDataPath: " + data,
        "ProxyHost: proxy.example",
        "ProxyPort: 3128",
        "ProxyUser: proxyuser",
        "SyncFrequency: ",
        "Language: english",
        "Remove Unshared: 0",
        "Check Mod Time: 0",
        "Skip Downloads for Advanced Checks: 0",
        "Check CRC: 0",
        "Check CRC Docs Only: 0",
        "Skip Regex: ",
        "Max Threads: 5",
        "Advanced Offline: 0",
        "Skip InUse Check: 0",
        "Skip NewFolders : 1",
        "Skip Delete Approval Check: 0",
        "Scan Remote Before Backup: 0",
        "Total time without scan: ",
        "Delete Approval Percent: 10",
        "Delete Approval Time Diff: 10",
        "Exclude Paths: ",
        "Ignore File Change Notifications: 0",
        "Allow Central Management: 0",
        "Disable Notifications: 0",
        "Show Locks: 0",
        "Always show Error Notifications: 0",
        "Lexora Disabled: 0",
        "Lexora Lock On Edit: 1",
        "Check Locked Files Before Upload: 0",
        "Backup restrictions of file extensions: ",
        "Backup Upload Size Limit: -1",
        "Allowed files list: ",
        " === SETTINGS === ",
    };
    EXPECT_EQ(dump, block(messages, " === SETTINGS === ", " === SETTINGS === ")) << text;
}

// Settings values are outside text (central management sets some from the
// server): whatever a value holds, its setting is logged as one entry, with
// line breaks and invisible characters escaped, so no text of the file can
// begin a line of the log or hide in a logged value.
TEST_F(EngineFixture, EachLoggedSettingIsOneEntryWhateverItsValueHolds) {
    const std::string forged = "x\nFAKELINE 00:00:00 set\r\n12-15-26 16:07:14:578 [0] :I: a\xE2\x80\x8B" "b";
    const std::string shown = "x\\nFAKELINE 00:00:00 set\\r\\n12-15-26 16:07:14:578 [0] :I: a\\u200Bb";
    const std::vector<std::pair<std::string, std::string>> logged = {
        {"Settings ipcPort: ", "ipcport"},
        {"ProxyHost: ", "httpproxyhost"},
        {"ProxyPort: ", "httpproxyport"},
        {"ProxyUser: ", "httpproxyuser"},
        {"Language: ", "language"},
        {"Check Mod Time: ", "checkmodtime"},
        {"Skip Downloads for Advanced Checks: ", "skipdownloadsforadvancedchecks"},
        {"Check CRC: ", "checkcrc"},
        {"Check CRC Docs Only: ", "checkcrcdocs"},
        {"Skip Regex: ", "skipregex"},
        {"Total time without scan: ", "totalsecswithoutscan"},
        {"Delete Approval Percent: ", "deleteapprovalpct"},
        {"Delete Approval Time Diff: ", "deleteapprovaltimediff"},
        {"Exclude Paths: ", "excludepaths"},
        {"Backup restrictions of file extensions: ", "backuprestrictions"},
        {"Allowed files list: ", "allowedfilelist"},
    };
    VariantRow row;
    for (const auto& entry : logged)
        row[entry.second] = VariantField(forged);
    writeConfig(row);
    auto engine = construct();

    const std::string text = logText();
    EXPECT_EQ(std::string::npos, text.find('\r'));
    EXPECT_EQ(std::string::npos, text.find("\xE2\x80\x8B"));
    // Every line of the log is an entry of its own, beginning with its time.
    const std::regex entry("\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d \\[\\d+\\] :[FCEWNIDT]: .*");
    for (const std::string& line : testfiles::lines(text))
        EXPECT_TRUE(std::regex_match(line, entry)) << line;
    const auto messages = logMessages();
    EXPECT_EQ(0, EngineFixture::countPrefix(messages, "FAKELINE")) << text;
    for (const auto& setting : logged)
        EXPECT_EQ(1, std::count(messages.begin(), messages.end(), setting.first + shown)) << setting.first;
    // The dump: its 34 settings between its two header lines.
    EXPECT_EQ(36u, block(messages, " === SETTINGS === ", " === SETTINGS === ").size()) << text;
}

// Loggers made before the log set-up (the settings-file logger "Sync" is
// used before it) write into the log file too.
TEST_F(EngineFixture, LoggersMadeBeforeTheSetUpWriteToTheLogFile) {
    Poco::Logger::get("Sync");
    Poco::Logger::get("Variant");
    auto engine = construct(false, "information");
    Poco::Logger::get("Sync").information("probe from Sync");
    Poco::Logger::get("Variant").error("probe from Variant");
    Poco::Logger::get("Sync").debug("below the level");
    const auto messages = logMessages();
    EXPECT_EQ(1, EngineFixture::countPrefix(messages, "probe from Sync")) << logText();
    EXPECT_EQ(1, EngineFixture::countPrefix(messages, "probe from Variant")) << logText();
    EXPECT_EQ(0, EngineFixture::countPrefix(messages, "below the level")) << logText();
}

TEST_F(EngineFixture, QuietWritesNoLogFileAndNoSystemLines) {
    testsrv::LogCapture root(""); // the root logger
    auto engine = construct(true);
    EXPECT_FALSE(Poco::File(logPath()).exists());
    EXPECT_FALSE(root.contains("Running on OS")) << root.text();
    EXPECT_FALSE(root.contains("TESSARY CLIENT LOG STARTUP")) << root.text();
    EXPECT_TRUE(root.contains("Host Name : test-node")) << root.text();
    EXPECT_TRUE(root.contains(" === SETTINGS === ")) << root.text();
}

TEST_F(EngineFixture, DataFolderIsPrivateAndDatabasesAndLogAre0600) {
    ScopedUmask umask(022);
    Poco::File(dataFolder()).createDirectories();
    ASSERT_EQ(0, ::chmod(dataFolder().c_str(), 0755));
    {
        std::ofstream earlier(logPath());
        earlier << "a log of an earlier run\n";
    }
    ASSERT_EQ(0, ::chmod(logPath().c_str(), 0644));
    auto engine = construct();
    EXPECT_EQ(0700, permissionsOf(dataFolder()));
    EXPECT_EQ(0600, permissionsOf(dataFile("syncclient.db")));
    EXPECT_EQ(0600, permissionsOf(dataFile("offline.db")));
    EXPECT_EQ(0600, permissionsOf(logPath()));
    EXPECT_EQ(0, logText().find("a log of an earlier run\n")); // appended to, not replaced
    EXPECT_EQ(0700, permissionsOf(syncFolder()));
}

// A small rotation size makes the construction's own lines rotate the log
// several times; every file, the new one after each rotation included, and
// older files found at start-up are the user's alone.
TEST_F(EngineFixture, RotatedAndOlderLogFilesAre0600) {
    ScopedUmask umask(022);
    Poco::File(dataFolder()).createDirectories();
    {
        std::ofstream old(dataFile("syncclient.log.7"));
        old << "an old rotated log\n";
    }
    ASSERT_EQ(0, ::chmod(dataFile("syncclient.log.7").c_str(), 0644));
    VariantRow row;
    row["logfilesize"] = VariantField("1 K");
    writeConfig(row);
    auto engine = construct();
    for (int i = 0; i < 20; ++i)
        Poco::Logger::root().information("filler line " + std::to_string(i) + std::string(100, 'x'));

    std::set<std::string> logs;
    for (Poco::DirectoryIterator it(dataFolder()), end; it != end; ++it) {
        if (it.name().compare(0, 14, "syncclient.log") == 0)
            logs.insert(it.name());
    }
    EXPECT_TRUE(logs.count("syncclient.log.0")) << "no rotation happened";
    EXPECT_TRUE(logs.count("syncclient.log.7"));
    for (const std::string& name : logs)
        EXPECT_EQ(0600, permissionsOf(dataFile(name))) << name;
}

TEST(EngineLogging, PriorityOfALevelName) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"fatal", 1}, {"critical", 2}, {"error", 3}, {"warning", 4}, {"notice", 5},
        {"information", 6}, {"debug", 7}, {"trace", 8}, {"", 8}, {"Debug", 8}, {"verbose", 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, logPriorityFromName(c.first)) << "'" << c.first << "'";
}

TEST_F(EngineFixture, UnknownLogLevelGivesTrace) {
    auto engine = construct(false, "verbose");
    EXPECT_EQ(Poco::Message::PRIO_TRACE, Poco::Logger::root().getLevel());
    EXPECT_EQ(Poco::Message::PRIO_TRACE, Poco::Logger::get("Sync").getLevel());
    engine.reset();
    engine = construct(false, "warning");
    EXPECT_EQ(Poco::Message::PRIO_WARNING, Poco::Logger::root().getLevel());
}

TEST(EngineLogging, SecretKeysAreMaskedInLoggedValues) {
    for (const char* key : {"password", "ssocookie", "devauthcode", "cookie", "ENC", "httpproxypassword",
                            "RMC_CLIENT_ID", "Password", "enc"})
        EXPECT_EQ("***", loggedValue(key, "v4lue")) << key;
    for (const char* key : {"url", "profile", "language", "httpproxyuser", "encoding", "no2facode"})
        EXPECT_EQ("v4lue", loggedValue(key, "v4lue")) << key;
    EXPECT_EQ("", loggedValue("password", ""));
}
