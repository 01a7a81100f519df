// What construction leaves in the databases (transient activity purged,
// external paths from the real-time jobs), how it fails, and destruction.
#include "common/EventLimit.h"
#include "EngineTestSupport.h"
#include "SyncDBTestSupport.h"

#include "FOOfflineJobData.h"
#include "FSActivity.h"

#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

using namespace Orvane::Sync;
using Orvane::Data::VariantField;
using Orvane::Data::VariantRow;
using enginetest::EngineFixture;
using enginetest::thrownInt;

namespace {

std::vector<std::string> externalPaths(FSSyncDB& db) {
    std::vector<std::string> paths;
    db.getExternalPaths(paths);
    std::sort(paths.begin(), paths.end());
    return paths;
}

FOOfflineJobData job(const std::string& remote, const std::string& local, const std::string& schedule) {
    return FOOfflineJobData(remote, local, 0, true, schedule, "", "", false, false);
}

} // namespace

class EngineDatabases : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        Poco::File(dataFolder()).createDirectories();
    }
    // Fills the databases before the engine opens them.
    void withSyncDB(const std::function<void(FSSyncDB&)>& fill) {
        FSSyncDB db;
        ASSERT_TRUE(db.openDB(dataFile("syncclient.db"), ""));
        fill(db);
        db.closeDB();
    }
    void withOfflineDB(const std::function<void(FOOfflineDB&)>& fill) {
        FOOfflineDB db;
        ASSERT_TRUE(db.openDB(dataFile("offline.db"), ""));
        fill(db);
        db.closeDB();
    }
};

TEST_F(EngineDatabases, TransientActivityIsPurgedAndTheRestStays) {
    withSyncDB([](FSSyncDB& db) {
        for (int type = 1; type <= 11; ++type) {
            FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL,
                                                               static_cast<FSActivity::Type>(type), "entry",
                                                               "/p" + std::to_string(type), "me");
            ASSERT_TRUE(db.activityAdd(entry));
        }
    });
    auto engine = construct(true);
    std::vector<int> left;
    for (int type = 1; type <= 11; ++type) {
        FSActivityList entries;
        ASSERT_TRUE(engine->m_syncDB->activityCollectionGet(entries, type));
        if (!entries.empty())
            left.push_back(type);
    }
    EXPECT_EQ(std::vector<int>({1, 2, 3, 4, 6, 11}), left);
}

TEST_F(EngineDatabases, ExternalPathsAreTheRemotePathsOfTheRealtimeJobs) {
    withSyncDB([](FSSyncDB& db) { db.updateExternalPaths({"/EXTERNAL/stale"}); });
    withOfflineDB([](FOOfflineDB& db) {
        for (const FOOfflineJobData& j :
             {job("/EXTERNAL/net/a", "/home/u/a", "realtime"), job("/EXTERNAL/net/b", "/home/u/b", "manual"),
              job("/SHARED/bob/c", "/home/u/c", "realtime"), job("/EXTERNAL/net/d", "/home/u/d", "1h")})
            ASSERT_TRUE(db.FOAddJobRecord(&j));
    });
    auto engine = construct(true);
    EXPECT_EQ(std::vector<std::string>({"/EXTERNAL/net/a", "/SHARED/bob/c"}), externalPaths(*engine->m_syncDB));
}

TEST_F(EngineDatabases, WithoutRealtimeJobsTheExternalPathsAreEmptied) {
    withSyncDB([](FSSyncDB& db) { db.updateExternalPaths({"/EXTERNAL/stale"}); });
    withOfflineDB([](FOOfflineDB& db) {
        const FOOfflineJobData manual = job("/EXTERNAL/net/b", "/home/u/b", "manual");
        ASSERT_TRUE(db.FOAddJobRecord(&manual));
    });
    auto engine = construct(true);
    EXPECT_TRUE(externalPaths(*engine->m_syncDB).empty());
}

// A job list that cannot be read says nothing about the jobs: the stored
// paths are kept rather than emptied.
TEST_F(EngineDatabases, UnreadableJobsLeaveTheExternalPathsAlone) {
    withOfflineDB([](FOOfflineDB& db) {
        const FOOfflineJobData realtime = job("/EXTERNAL/net/a", "/home/u/a", "realtime");
        ASSERT_TRUE(db.FOAddJobRecord(&realtime));
    });
    auto engine = construct(true);
    ASSERT_EQ(std::vector<std::string>({"/EXTERNAL/net/a"}), externalPaths(*engine->m_syncDB));

    syncdbtest::execOnFile(dataFile("offline.db"), {"DROP TABLE OFFLINEFOLDERS;"});
    engine->syncRealtimeJobs();
    EXPECT_EQ(std::vector<std::string>({"/EXTERNAL/net/a"}), externalPaths(*engine->m_syncDB));
}

TEST_F(EngineFixture, SyncFolderBelowAFileFailsBeforeAnyDatabaseIsOpened) {
    const std::string blocker = m_dir.put("blocker", "a plain file");
    const std::string folder = blocker + "/sync";
    EXPECT_EQ(42, thrownInt([&] { FSAppRunner(m_dir.file("program"), dataFolder(), folder, "trace", false); }));
    EXPECT_FALSE(Poco::File(dataFile("syncclient.db")).exists());
    EXPECT_FALSE(Poco::File(dataFile("offline.db")).exists());
    const auto messages = logMessages();
    EXPECT_EQ(1, countPrefix(messages, "Failed to create sync directory, exiting process " + folder)) << logText();
    EXPECT_EQ(1, countPrefix(messages, "Unable to setup sync folder: " + folder)) << logText();
}

TEST_F(EngineDatabases, DamagedOfflineDatabaseFailsTheQuickCheckAfterTheSyncDatabase) {
    withSyncDB([](FSSyncDB& db) {
        FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR,
                                                           "old error", "/p", "me");
        ASSERT_TRUE(db.activityAdd(entry));
    });
    // An offline database that opens but whose pages in the middle are junk.
    {
        FOOfflineDB db;
        ASSERT_TRUE(db.openDB(dataFile("offline.db"), ""));
        db.closeDB();
        syncdbtest::execOnFile(dataFile("offline.db"), {"CREATE TABLE FILLER (V TEXT);"});
        std::vector<std::string> inserts = {"BEGIN;"};
        for (int i = 0; i < 2000; ++i)
            inserts.push_back("INSERT INTO FILLER VALUES (printf('%0500d', " + std::to_string(i) + "));");
        inserts.push_back("COMMIT;");
        syncdbtest::execOnFile(dataFile("offline.db"), inserts);
        std::fstream f(dataFile("offline.db"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40 * 4096);
        const std::string junk(8 * 4096, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    VariantRow row;
    row["dbquickcheck"] = VariantField(true);
    writeConfig(row);

    EXPECT_EQ(42, thrownInt([&] { construct(); }));
    const auto messages = logMessages();
    const std::string offline = dataFile("offline.db");
    const std::vector<std::string> expected = {
        "Setting up DB completed: " + dataFile("syncclient.db"),
        "Cleaning DB Activity completed",
        "Setting up Offline DB: " + offline,
        "DB Failed QUICK Check: " + offline,
        "Failed opening DB: " + offline,
    };
    EXPECT_EQ("", missingInOrder(messages, expected)) << logText();
    EXPECT_EQ(1, countPrefix(messages, "Failed opening DB: ")) << logText();

    // The sync database was opened and purged before the failure.
    FSSyncDB db;
    ASSERT_TRUE(db.openDB(dataFile("syncclient.db"), ""));
    FSActivityList entries;
    ASSERT_TRUE(db.activityCollectionGet(entries, FSActivity::TYPE_ERROR));
    EXPECT_TRUE(entries.empty());
}

// A log entry the log cannot use gives way to its default: the engine is
// built with its file log, and one warning names the entry and its value.
TEST_F(EngineFixture, AnUnusableLogEntryTakesItsDefault) {
    struct Case {
        const char* key;
        VariantField value;
        std::string shown;    // the value as the warning shows it
        std::string property; // of the file channel
        std::string fallback;
    };
    const std::vector<Case> cases = {
        {"logfilesize", VariantField("5 Mx"), "5 Mx", Poco::FileChannel::PROP_ROTATION, "10 M"},
        {"logfilesize", VariantField("abc"), "abc", Poco::FileChannel::PROP_ROTATION, "10 M"},
        {"logfilesize", VariantField(5), "5", Poco::FileChannel::PROP_ROTATION, "10 M"},
        {"numlogfiles", VariantField("many\nFAKE"), "many\\nFAKE", Poco::FileChannel::PROP_PURGECOUNT, "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.shown);
        TearDown();
        SetUp();
        VariantRow row;
        row[c.key] = c.value;
        writeConfig(row);
        auto engine = construct();
        ASSERT_TRUE(engine->m_syncDB);
        const std::string start = std::string("The entry \"") + c.key + "\" of syncclientconfig.xml holds \"" +
                                  c.shown + "\", which cannot be used (";
        ASSERT_EQ(1u, engine->unreadableSettings().size());
        EXPECT_EQ(0u, engine->unreadableSettings()[0].find(start)) << engine->unreadableSettings()[0];
        EXPECT_NE(std::string::npos,
                  engine->unreadableSettings()[0].find("; its default \"" + c.fallback + "\" is used instead"));
        EXPECT_EQ(1, countPrefix(logMessages(), start)) << logText();

        // The file log runs with the default.
        auto* formatting = dynamic_cast<Poco::FormattingChannel*>(Poco::Logger::root().getChannel().get());
        ASSERT_NE(nullptr, formatting);
        ASSERT_NE(nullptr, formatting->getChannel().get());
        EXPECT_EQ(c.fallback, formatting->getChannel()->getProperty(c.property));
    }
}

// A log entry written as an empty string is no value at all: the default is
// in force and nothing is reported, neither in the log nor to the front end.
TEST_F(EngineFixture, AnEmptyLogEntryKeepsItsDefaultWithoutAWarning) {
    struct Case {
        const char* key;
        std::string property; // of the file channel
        std::string fallback;
    };
    const std::vector<Case> cases = {
        {"logfilesize", Poco::FileChannel::PROP_ROTATION, "10 M"},
        {"numlogfiles", Poco::FileChannel::PROP_PURGECOUNT, "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TearDown();
        SetUp();
        VariantRow row;
        row[c.key] = VariantField("");
        writeConfig(row);
        auto engine = construct();
        ASSERT_TRUE(engine->m_syncDB);
        EXPECT_TRUE(engine->unreadableSettings().empty());
        EXPECT_EQ(0, countPrefix(logMessages(), "The entry \"")) << logText();
        auto* formatting = dynamic_cast<Poco::FormattingChannel*>(Poco::Logger::root().getChannel().get());
        ASSERT_NE(nullptr, formatting);
        ASSERT_NE(nullptr, formatting->getChannel().get());
        EXPECT_EQ(c.fallback, formatting->getChannel()->getProperty(c.property));
    }
}

// A folder where the log file belongs cannot be written (even by root): the
// engine is built without a file log.
TEST_F(EngineFixture, UnwritableLogFileLeavesTheEngineWithoutAFileLog) {
    Poco::File(logPath()).createDirectories();
    auto engine = construct();
    ASSERT_TRUE(engine->m_syncDB);
    EXPECT_TRUE(Poco::File(logPath()).isDirectory());
    std::vector<std::string> inside;
    Poco::File(logPath()).list(inside);
    EXPECT_TRUE(inside.empty());
    EXPECT_FALSE(engine->m_syncDB->getConfigValue("config", "hostname", "").empty());
}

// The time-control thread sleeps between evaluations; destruction wakes it.
// With an hour between evaluations a destructor that waited for the sleep
// would not come back within the minute allowed here. The engine is
// destroyed on a thread of its own, so that a failure does not hold up the
// test for the hour.
TEST_F(EngineFixture, DestructionWakesTheTimeControlThread) {
    FSAppRunner::setTimeControlInterval(60L * 60 * 1000);
    FSAppRunner* engine = construct(true).release();
    std::promise<void> destroyed;
    std::future<void> done = destroyed.get_future();
    std::thread([engine, destroyed = std::move(destroyed)]() mutable {
        delete engine;
        destroyed.set_value();
    }).detach();
    ASSERT_EQ(std::future_status::ready, done.wait_for(EVENT_LIMIT));
}
