// synccon and the testserver program, both child processes in a temporary
// home: synccon starts, stays up and keeps "My Files" in step with the
// account's store.
#include "ConsoleTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace consoletest;

namespace {

std::string slurp(const std::string& path) { return TempFolder::slurp(path); }

} // namespace

// The store is a plain folder on disk, so the tests put files into it and read them from it
// directly, without going through the server.
class SyncconLive : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        Poco::File(serverData()).createDirectories();
        Poco::Process::Env env;
        // Port 0 lets the system pick a free port, so the address is known only once the server
        // has printed it.
        m_server = std::make_unique<Child>(
            TESTSERVER_PROGRAM,
            std::vector<std::string>{"--port", "0", "--data", serverData(), "--account", "alice:secret"}, env);
        std::vector<std::string> lines;
        ASSERT_TRUE(m_server->readUntil("listening on ", lines));
        // The awaited line is the last one read; what follows "listening on " in it is the address
        // for the config.
        m_url = lines.back().substr(std::string("listening on ").size());
    }

    void TearDown() override {
        // The pointer is still null when SetUp failed before the server was started, and TearDown
        // runs even then.
        if (m_server)
            m_server->stop();
    }

    std::string serverData() const { return m_dir.file("server"); }
    std::string storeFile(const std::string& name) const { return serverData() + "/store/alice/" + name; }
    std::string myFiles() const { return syncFolder() + "/My Files"; }

    // Starts synccon and reads its start-up lines.
    std::unique_ptr<Child> startSynccon() {
        auto child = launch();
        std::vector<std::string> lines;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // function has to return the child.
        EXPECT_TRUE(child->readUntil(STARTING_SYNC, lines));
        // The status 0 is only a filler, as the child is still running; the result is built for
        // its withoutWarnings().
        const RunResult shown{0, lines};
        EXPECT_EQ((std::vector<std::string>{BANNER, SETUP_COMPLETE, STARTING_SYNC}), shown.withoutWarnings())
            << shown.text();
        return child;
    }

    std::unique_ptr<Child> m_server;
    std::string m_url;
};

TEST_F(SyncconLive, StartsAgainstTheServerProgramAndStaysUp) {
    writeConfig(accountConfig(m_url));
    auto synccon = startSynccon();
    // The engine made the sync folder.
    EXPECT_TRUE(waitFor([&] { return Poco::File(syncFolder()).exists(); }));
    EXPECT_TRUE(synccon->running());
    EXPECT_TRUE(m_server->running());
    synccon->stop();
    EXPECT_FALSE(synccon->running());
}

TEST_F(SyncconLive, AFileInTheStoreAppearsInMyFiles) {
    // An ofstream does not create folders, so the account's folder has to be there before the file
    // is written.
    Poco::File(serverData() + "/store/alice").createDirectories();
    std::ofstream(storeFile("from-server.txt")) << "written on the server";
    writeConfig(accountConfig(m_url));
    auto synccon = startSynccon();

    const std::string local = myFiles() + "/from-server.txt";
    // Compares the content and not mere existence, so a file that is there but not yet complete
    // keeps the wait going.
    ASSERT_TRUE(waitFor([&] { return slurp(local) == "written on the server"; }));
    EXPECT_TRUE(synccon->running());
    EXPECT_TRUE(m_server->running());
}

TEST_F(SyncconLive, AFileCreatedInMyFilesArrivesInTheStore) {
    writeConfig(accountConfig(m_url));
    auto synccon = startSynccon();
    // synccon makes this folder itself some time after its start-up lines; writing earlier would
    // fail without a message and no file would ever arrive.
    ASSERT_TRUE(waitFor([&] { return Poco::File(myFiles()).exists(); }));
    // The unnamed stream is closed at the end of the statement, so the full text is on disk before
    // the wait begins.
    std::ofstream(myFiles() + "/from-client.txt") << "written locally";
    ASSERT_TRUE(waitFor([&] { return slurp(storeFile("from-client.txt")) == "written locally"; }));
    EXPECT_TRUE(synccon->running());
}
