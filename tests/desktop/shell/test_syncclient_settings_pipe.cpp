// The program syncclient with a pipe as its settings file: it never opens
// the pipe for reading (the open would wait for a writer, and the program
// would show nothing), shows its login window on the defaults, tells the
// user once (a notice and a Recent Errors entry naming the file) and leaves
// the pipe where it is.
#include "ActivityLog.h"
#include "FOOfflineDB.h"
#include "FSAppRunner.h"
#include "FSSyncDB.h"
#include "HomeView.h"
#include "ProgramTestSupport.h"
#include "WindowTestSupport.h"
#include "XWindows.h"
#include "common/NamedPipe.h"
#include "common/TextFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

// The notices the session's recorder saw whose text contains every piece.
std::size_t settingsPipeNotices(const std::vector<std::string>& pieces) {
    std::istringstream lines(testfiles::readText(std::getenv("DESKTOP_SESSION_NOTIFY_LOG")));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const std::string& piece : pieces)
            all = all && line.find(piece) != std::string::npos;
        count += all ? 1 : 0;
    }
    return count;
}

// The Recent Errors of the program's databases whose text contains piece
// (-1 while the databases cannot be opened).
int settingsPipeRecentErrors(const std::string& piece) {
    const std::string data = home() + "/CirvaultSyncData/client/";
    auto syncDB = std::make_shared<Orvane::Sync::FSSyncDB>();
    auto offlineDB = std::make_shared<Orvane::Sync::FOOfflineDB>();
    if (!syncDB->openDB(data + Orvane::Sync::SYNC_DB_FILE, "") ||
        !offlineDB->openDB(data + Orvane::Sync::OFFLINE_DB_FILE, ""))
        return -1;
    Orvane::Sync::FSActivityList rows;
    Orvane::Sync::ActivityLog(syncDB, offlineDB, home() + "/Cirvault")
        .load(Orvane::Sync::ActivityLog::QUERY_ERRORS, std::string(), rows);
    int matching = 0;
    for (const auto& row : rows)
        matching += row && row->getMessage().find(piece) != std::string::npos ? 1 : 0;
    return matching;
}

TEST(SyncClientSettingsPipe, APipeAsTheSettingsFileIsReportedOnceAndLeftInPlace) {
    Installation installation;
    const std::string settings = home() + "/syncclientconfig.xml";
    testpipe::NamedPipe pipe(settings);
    ASSERT_TRUE(pipe.made());
    const auto launched = std::chrono::steady_clock::now();
    Program program(installation, {});
    ASSERT_TRUE(program.running());

    // Start-up goes past the settings file: the login window shows, and no
    // one ever holds the pipe open for reading meanwhile.
    XWindow login;
    bool readerSeen = false;
    ASSERT_TRUE(pipe.waitWithoutReader([&] { return findXWindow(LOGIN_TITLE, program.pid(), login); }, readerSeen))
        << (readerSeen ? "syncclient opened the settings file for reading" : "no login window");
    const auto started = std::chrono::steady_clock::now();
    std::cout << "Login window after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(started - launched).count() << " ms"
              << std::endl;

    const std::vector<std::string> pieces = {settings + " is not a regular file", "left as it is"};
    EXPECT_TRUE(pipe.waitWithoutReader([&] { return settingsPipeNotices(pieces) >= 1; }, readerSeen))
        << (readerSeen ? "syncclient opened the settings file for reading\n" : "")
        << testfiles::readText(std::getenv("DESKTOP_SESSION_NOTIFY_LOG"));
    EXPECT_TRUE(pipe.waitWithoutReader(
        [&] { return settingsPipeRecentErrors(settings + " is not a regular file") >= 1; }, readerSeen))
        << (readerSeen ? "syncclient opened the settings file for reading" : "no Recent Errors entry");
    EXPECT_FALSE(readerSeen);

    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(0, program.wait());
    // Once each, and the pipe where it was.
    EXPECT_EQ(1u, settingsPipeNotices(pieces));
    EXPECT_EQ(1, settingsPipeRecentErrors(settings + " is not a regular file"));
    EXPECT_TRUE(pipe.inPlace());
}

} // namespace
