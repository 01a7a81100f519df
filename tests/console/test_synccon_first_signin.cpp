// synccon's first sign-in against a server that cannot be reached: one line
// names the network fault, the sign-in is tried again at the sync frequency
// (as the sync tries at later starts), and once the server is back synccon
// says so, finishes its set-up and syncs. synccon and the testserver program
// run as child processes in a temporary home.
#include "ConsoleTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

using namespace consoletest;

namespace {

const std::string FIRST_NOT_REACHED = "Server not reached: ";
const std::string FIRST_REACHED_AGAIN = "Server reached again: ";

class SyncconFirstSignIn : public SyncconServerFixture {
protected:
    void TearDown() override {
        m_output.reset();
        m_synccon.reset();
        if (m_server)
            m_server->stop();
    }
};

TEST_F(SyncconFirstSignIn, AServerNotReachedIsToldOnceAndTheSignInIsTriedUntilItIsBack) {
    Poco::File(serverData()).createDirectories();
    // The server's port, then the server gone.
    const std::string url = launchServer("0", "secret");
    ASSERT_FALSE(url.empty());
    const std::string port = url.substr(url.rfind(':') + 1);
    m_server->stop();
    m_server.reset();
    ASSERT_TRUE(writeFrequentPassSettings());
    writeConfig(accountConfig(url));

    m_synccon = launch();
    m_output = std::make_unique<OutputCollector>(*m_synccon);
    ASSERT_TRUE(m_output->waitForLines(FIRST_NOT_REACHED)) << m_output->text();
    const std::vector<std::string> told = m_output->linesStartingWith(FIRST_NOT_REACHED);
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(0u, told[0].find(FIRST_NOT_REACHED + url + " (")) << told[0];
    EXPECT_NE(std::string::npos, told[0].find("The first sign-in is tried again every 2 s.")) << told[0];
    EXPECT_EQ(std::string::npos, m_output->text().find("Verify that the sync app")) << m_output->text();
    // Tried again (each try signs in anew) while the server stays away.
    ASSERT_TRUE(waitFor([&] { return occurrences(logText(), ": Authenticate\n") >= 3; })) << logText();
    EXPECT_TRUE(m_synccon->running());

    ASSERT_EQ(url, launchServer(port, "secret"));
    ASSERT_TRUE(m_output->waitForLines(STARTING_SYNC)) << m_output->text();
    EXPECT_EQ(1u, m_output->count(FIRST_NOT_REACHED)) << m_output->text();
    EXPECT_EQ(1u, m_output->count(FIRST_REACHED_AGAIN + url + ".")) << m_output->text();
    EXPECT_EQ(1u, m_output->count(SETUP_COMPLETE)) << m_output->text();
}

} // namespace
