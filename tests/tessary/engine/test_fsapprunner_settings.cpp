// The keys of the settings file as the engine takes them: each by its
// stored type and rule, seen in the settings dump of the log.
#include "EngineTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Orvane::Sync;
using Orvane::Data::VariantField;
using Orvane::Data::VariantRow;
using enginetest::EngineFixture;

namespace {

// One entry of the settings file and its outcome: store puts the entry into the file, and dumpLine
// is the log line that must follow from it. A non-empty unreadable means that the value has the
// wrong type, so dumpLine then shows the default.
struct KeyCase {
    const char* description;
    std::function<void(VariantRow&)> store;
    // The dump line expected.
    std::string dumpLine;
    // The entry reported as one that cannot be used, with its value as the
    // report shows it; empty when none is.
    std::string unreadable = std::string();
};

} // namespace

// Each case starts an engine of its own over a settings file that holds just the sync folder and
// the entry under test, then compares the log with the case.
TEST_F(EngineFixture, TypedKeysOfTheSettingsFile) {
    // The stored type decides, not how the value looks: maxthreads as the number 8 is taken, while
    // the text "8" is refused and leaves 5 in force. backupsizelimit is printed with six
    // significant digits, so 1000000.0 appears as 1e+06.
    const std::vector<KeyCase> cases = {
        {"int maxthreads as its decimal text", [](VariantRow& r) { r["maxthreads"] = VariantField(8); },
         "Max Threads: 8"},
        {"maxthreads stored as a string keeps its default", [](VariantRow& r) { r["maxthreads"] = VariantField("8"); },
         "Max Threads: 5", "\"maxthreads\" of syncclientconfig.xml holds \"8\""},
        {"int syncfrequency", [](VariantRow& r) { r["syncfrequency"] = VariantField(300); }, "SyncFrequency: 300"},
        {"empty checkmodtime keeps its default", [](VariantRow& r) { r["checkmodtime"] = VariantField(""); },
         "Check Mod Time: 0"},
        {"non-empty checkmodtime", [](VariantRow& r) { r["checkmodtime"] = VariantField("1"); },
         "Check Mod Time: 1"},
        {"empty language keeps english", [](VariantRow& r) { r["language"] = VariantField(""); },
         "Language: english"},
        {"empty skipregex is taken", [](VariantRow& r) { r["skipregex"] = VariantField(""); }, "Skip Regex: "},
        {"skipregex as written", [](VariantRow& r) { r["skipregex"] = VariantField(".*\\.tmp$"); },
         "Skip Regex: .*\\.tmp$"},
        {"large backupsizelimit in general notation",
         [](VariantRow& r) { r["backupsizelimit"] = VariantField(1000000.0); }, "Backup Upload Size Limit: 1e+06"},
        {"fractional backupsizelimit", [](VariantRow& r) { r["backupsizelimit"] = VariantField(2.5); },
         "Backup Upload Size Limit: 2.5"},
        {"no backupsizelimit", [](VariantRow&) {}, "Backup Upload Size Limit: -1"},
        {"backupsizelimit stored as a string keeps its default",
         [](VariantRow& r) { r["backupsizelimit"] = VariantField("100"); }, "Backup Upload Size Limit: -1",
         "\"backupsizelimit\" of syncclientconfig.xml holds \"100\""},
        {"flag defaulting to true turned off", [](VariantRow& r) { r["skipnewfolders"] = VariantField(false); },
         "Skip NewFolders : 0"},
        {"flag turned on", [](VariantRow& r) { r["showlocks"] = VariantField(true); }, "Show Locks: 1"},
        {"flag stored as an int keeps its default", [](VariantRow& r) { r["showlocks"] = VariantField(1); },
         "Show Locks: 0", "\"showlocks\" of syncclientconfig.xml holds \"1\""},
        {"proxy password of another type is not shown",
         [](VariantRow& r) { r["httpproxypassword"] = VariantField(1234); }, "ProxyHost: ",
         "\"httpproxypassword\" of syncclientconfig.xml holds \"***\""},
        {"a value with a line break is shown escaped",
         [](VariantRow& r) { r["syncfrequency"] = VariantField("60\nFAKELINE"); }, "SyncFrequency: ",
         "\"syncfrequency\" of syncclientconfig.xml holds \"60\\nFAKELINE\""},
        {"ipcport", [](VariantRow& r) { r["ipcport"] = VariantField("40000"); }, "Settings ipcPort: 40000"},
    };
    // Numbers the data folders, so that the engine of each case writes a log of its own.
    int n = 0;
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.description);
        // A fresh settings file and log for each case.
        VariantRow row;
        // Written for every case, so the file is not empty even where store adds nothing.
        row["syncfolderlocation"] = VariantField("DEFAULT");
        c.store(row);
        writeConfig(row);
        if (Poco::File(logPath()).exists())
            Poco::File(logPath()).remove();
        const std::string data = dataFolder() + std::to_string(++n);
        // Builds the engine directly, because the data folder differs from case to case.
        auto build = [&] { return std::make_unique<FSAppRunner>(m_dir.file("program"), data, syncFolder(), "trace", false); };
        auto engine = build();
        // The engine is still alive here, so the test also relies on its lines having reached the
        // file by the end of construction.
        const auto messages = messagesOf(TempFolder::slurp(data + "/syncclient.log"));
        if (c.unreadable.empty()) {
            EXPECT_TRUE(engine->unreadableSettings().empty());
        } else {
            // Reported once, in the log and to the front end, with the
            // default in force.
            ASSERT_EQ(1u, engine->unreadableSettings().size());
            // The text must begin with the entry, for example: The entry "maxthreads" of
            // syncclientconfig.xml holds "8", which cannot be used. Comparing the start is enough,
            // as the stored type follows.
            const std::string& text = engine->unreadableSettings()[0];
            EXPECT_EQ(0u, text.find("The entry " + c.unreadable + ", which cannot be used (stored as ")) << text;
            EXPECT_EQ(1, countPrefix(messages, "The entry " + c.unreadable)) << text;
        }
        // A match on the start alone would take "Max Threads: 80" for "Max Threads: 8", so the
        // whole line is compared afterwards. The count makes sure that the value is dumped once.
        EXPECT_EQ(1, countPrefix(messages, c.dumpLine)) << c.dumpLine;
        // The line is the whole message, nothing follows the value.
        EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), c.dumpLine)) << c.dumpLine;
    }
}

// No call is made after construction, so building the engine must already have copied the choice
// from the file into CONFIG.
TEST_F(EngineFixture, ConflictChoiceIsStoredInConfig) {
    VariantRow row;
    row["alwaysresolveconflictwith"] = VariantField("local");
    writeConfig(row);
    auto engine = construct(true);
    EXPECT_EQ("local", engine->m_syncDB->getConfigValue("config", "alwaysresolveconflictwith", "<none>"));
}

// The values in the file are chosen to differ from what an empty file gives, so an accessor that
// ignores the file would fail.
TEST_F(EngineFixture, AccessorsShowTheSettings) {
    VariantRow row;
    row["language"] = VariantField("german");
    row["advancedoffline"] = VariantField(true);
    row["disablenotifications"] = VariantField(true);
    row["showallerrornotifications"] = VariantField(true);
    writeConfig(row);
    auto engine = construct(true);
    EXPECT_EQ("german", engine->getCurrentLanguage());
    EXPECT_TRUE(engine->advancedOfflineSync());
    // The entry is stated the other way round: disablenotifications set to true makes
    // showNotifications() false.
    EXPECT_FALSE(engine->showNotifications());
    EXPECT_TRUE(engine->showAllErrorNotifications());
    EXPECT_EQ(syncFolder(), engine->getSyncFolder());
    EXPECT_EQ(dataFolder(), engine->getDataDirectory());
    EXPECT_EQ(dataFolder(), engine->getSyncLogFolder());
    // The version is written out here, so this line has to change along with the build version.
    EXPECT_EQ("21.3.0.7484", engine->currentBuildVersion());
    EXPECT_EQ(0, engine->m_runMode);
    EXPECT_FALSE(engine->getRMCSet());
    // The backup path is empty until it is set, and is then given back unchanged.
    EXPECT_EQ("", engine->getBackupPath());
    engine->setBackupPath("/backup/here");
    EXPECT_EQ("/backup/here", engine->getBackupPath());
}
