// The server renames the team folders between two starts of synccon, with
// synccon and the testserver program as child processes in a temporary
// home. Where the new name is free the folder follows it; where a folder of
// the user's has that name, one line says what to do, nothing of the team
// folders is synced and nothing of the user's folder is touched, and once
// the user moves it away the team folders follow and sync.
#include "ConsoleTestSupport.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace consoletest;

namespace {

const std::string NOT_SYNCED = "Not synced: ";
const std::string SYNCED_AGAIN = "Synced again: ";
const std::string ONE_HELD = "Folder check: 1 sync folder(s) held";
const std::string NONE_HELD = "Folder check: 0 sync folder(s) held";

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        names.push_back(it.name());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class SyncconAreaRename : public SyncconServerFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        Poco::File(store("")).createDirectories();
        ASSERT_TRUE(writeFrequentPassSettings());
        ASSERT_NO_FATAL_FAILURE(startServer({}));
        writeConfig(accountConfig(m_url));
    }

    void TearDown() override {
        m_output.reset();
        m_synccon.reset();
        if (m_server)
            m_server->stop();
        m_server.reset();
    }

    // The server with alice's team folder "tf" of the account "teamacct",
    // its status naming that account, and these arguments besides.
    void startServer(const std::vector<std::string>& more) {
        std::vector<std::string> arguments{"--team-folder", "alice:/SHARED/teamacct/tf:teamacct", "--status-field",
                                           "teamfolderaccount=teamacct"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        m_url = launchServer(m_port, "secret", arguments);
        ASSERT_FALSE(m_url.empty());
        m_port = m_url.substr(m_url.rfind(':') + 1);
    }

    void stopBoth() {
        m_output->stopAndCollect();
        m_output.reset();
        m_synccon.reset();
        m_server->stop();
        m_server.reset();
    }

    std::string teamStore(const std::string& name) const { return serverData() + "/store/SHARED/teamacct/tf/" + name; }
    std::string local(const std::string& relative) const { return syncFolder() + "/" + relative; }

    // The first start: the team folder's file comes down into "Team Folders".
    void syncedAsTeamFolders() {
        write(teamStore("t1.txt"), "team one");
        ASSERT_NO_FATAL_FAILURE(startSynccon());
        ASSERT_TRUE(waitFor([&] { return TempFolder::slurp(local("Team Folders/tf/t1.txt")) == "team one"; }))
            << m_output->text() << logText();
        const std::size_t before = occurrences(logText(), NONE_HELD);
        ASSERT_TRUE(waitFor([&] { return occurrences(logText(), NONE_HELD) >= before + 2; }));
        stopBoth();
    }

    std::string m_url;
    std::string m_port = "0";
};

TEST_F(SyncconAreaRename, TheTeamFoldersFollowTheServersNewName) {
    ASSERT_NO_FATAL_FAILURE(syncedAsTeamFolders());

    ASSERT_NO_FATAL_FAILURE(startServer({"--status-field", "teamfoldername=Teams"}));
    write(teamStore("t2.txt"), "team two");
    ASSERT_NO_FATAL_FAILURE(startSynccon());
    ASSERT_TRUE(waitFor([&] { return TempFolder::slurp(local("Teams/tf/t2.txt")) == "team two"; }))
        << m_output->text() << logText();
    EXPECT_EQ("team one", TempFolder::slurp(local("Teams/tf/t1.txt")));
    EXPECT_FALSE(exists(local("Team Folders")));
    write(local("Teams/tf/up.txt"), "from here");
    EXPECT_TRUE(waitFor([&] { return TempFolder::slurp(teamStore("up.txt")) == "from here"; })) << logText();
    EXPECT_EQ(0u, m_output->count(NOT_SYNCED)) << m_output->text();
}

TEST_F(SyncconAreaRename, ANewNameTakenByAUsersFolderIsToldInOneLineAndFollowedOnceFree) {
    ASSERT_NO_FATAL_FAILURE(syncedAsTeamFolders());
    Poco::File(local("Teams")).createDirectories();
    write(local("Teams/mine.txt"), "the user's own");

    ASSERT_NO_FATAL_FAILURE(startServer({"--status-field", "teamfoldername=Teams"}));
    write(teamStore("t2.txt"), "team two");
    ASSERT_NO_FATAL_FAILURE(startSynccon());
    ASSERT_TRUE(m_output->waitForLines(NOT_SYNCED)) << m_output->text();
    const std::string line = m_output->linesStartingWith(NOT_SYNCED).front();
    EXPECT_EQ(0u, line.find(NOT_SYNCED + local("Teams") +
                            ": the server renamed the team folders from \"Team Folders\" to \"Teams\""))
        << line;
    EXPECT_NE(std::string::npos, line.find("Move what stands there out of " + syncFolder())) << line;
    const std::size_t checks = occurrences(logText(), ONE_HELD);
    ASSERT_TRUE(waitFor([&] { return occurrences(logText(), ONE_HELD) >= checks + 2; })) << logText();
    EXPECT_EQ(1u, m_output->count(NOT_SYNCED)) << m_output->text();
    EXPECT_EQ((std::vector<std::string>{"mine.txt"}), namesIn(local("Teams")));
    EXPECT_FALSE(exists(teamStore("mine.txt")));
    EXPECT_FALSE(exists(local("Team Folders/tf/t2.txt"))) << "nothing is fetched while the team folders wait";
    EXPECT_EQ("team one", TempFolder::slurp(local("Team Folders/tf/t1.txt")));

    Poco::File(local("Teams")).renameTo(m_dir.file("moved"));
    ASSERT_TRUE(m_output->waitForLines(SYNCED_AGAIN)) << m_output->text();
    EXPECT_TRUE(waitFor([&] { return TempFolder::slurp(local("Teams/tf/t2.txt")) == "team two"; })) << logText();
    EXPECT_EQ("team one", TempFolder::slurp(local("Teams/tf/t1.txt")));
    EXPECT_FALSE(exists(local("Team Folders")));
    EXPECT_EQ("the user's own", TempFolder::slurp(m_dir.file("moved/mine.txt")));
    EXPECT_EQ(1u, m_output->count(NOT_SYNCED)) << m_output->text();
}
