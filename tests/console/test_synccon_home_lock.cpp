// One program per home: a second synccon on the same data folder is refused
// with one line while the first runs, and a start after the first was
// killed is not; a start whose lock file cannot be used is refused with one
// line too; a later start whose syncconconfig.xml names another server or
// account goes on with the stored one and says so in one line.
#include "ConsoleTestSupport.h"

#include "DataFolderLock.h"
#include "NobodyTestSupport.h"
#include "SyncconSignIn.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace consoletest;

namespace {

// A text shorter than the prefix compares as unequal instead of throwing, because position 0 is
// valid in any string; an empty prefix matches everything.
bool lineBeginsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Gives the whole file with its final newline, so callers compare with "\n" at the end. A file
// that is missing or cannot be opened gives an empty string, which then shows up as a failed
// comparison and not as an exception.
std::string lockFileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The server lives in the test process and not in a child, so the tests can read its journal of
// requests directly.
class SyncconHomeLock : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        m_server = std::make_unique<testsrv::TestServer>();
        m_server->addAccount("alice", "secret");
        // bob is a real account too, so a synccon that wrongly switched to him would not be
        // stopped by an unknown name and would show up in the server's journal.
        m_server->addAccount("bob", "secret");
    }

    std::unique_ptr<testsrv::TestServer> m_server;
};

TEST_F(SyncconHomeLock, SecondSyncconIsRefusedWhileTheFirstRunsAndAStartAfterSigkillIsNot) {
    writeConfig(accountConfig(m_server->baseUrl()));
    auto first = launch();
    OutputCollector firstOutput(*first);
    // The second may start only after this line: launched earlier, either of the two could be the
    // one that is refused.
    ASSERT_TRUE(firstOutput.waitForLines(STARTING_SYNC)) << firstOutput.text();

    // Waits for the end, or for a start that was not refused.
    RunResult second;
    {
        auto child = launch();
        OutputCollector output(*child);
        // Waiting for either line lets a start that was wrongly allowed fail at once, without
        // using up the whole waiting time.
        ASSERT_TRUE(waitFor([&] { return output.count("Error: ") > 0 || output.count(STARTING_SYNC) > 0; }))
            << output.text();
        // Has to come before wait(): a second synccon that did start would go on syncing, and the
        // test would hang waiting for its end.
        ASSERT_EQ(0u, output.count(STARTING_SYNC)) << "a second synccon started:\n" << output.text();
        // The end is awaited before the output is collected, so anything printed after the error
        // line still counts against the two lines expected below.
        second.status = child->wait();
        second.lines = output.stopAndCollect();
    }
    EXPECT_EQ(1, second.status) << second.text();
    const std::vector<std::string> lines = second.withoutWarnings();
    // Stops the test here on any other count, since both lines are read by index next.
    ASSERT_EQ(2u, lines.size()) << second.text();
    EXPECT_EQ(BANNER, lines[0]);
    // The process named has to be the running first one, not the refused one. Only the beginning
    // is compared; the wording after the colon is left open.
    EXPECT_TRUE(lineBeginsWith(lines[1], "Error: synccon (process " + std::to_string(first->pid()) +
                                         ") already syncs with the data folder " + dataFolder() + ":"))
        << lines[1];
    EXPECT_TRUE(first->running()) << "the refused start ended the first";

    // Killed, the first leaves its lock file with its name in it; the next
    // start is not refused and writes its own.
    ASSERT_EQ(0, ::kill(first->pid(), SIGKILL));
    // SIGKILL cannot be caught, so the first gets no chance to tidy up. Waiting for its end keeps
    // the third start from racing with a process that is still going away.
    first->wait();
    // This also shows that the refused second start did not write its own name over the first's.
    // For process 4321 the file holds "synccon 4321" and a newline.
    EXPECT_EQ("synccon " + std::to_string(first->pid()) + "\n",
              lockFileText(Orvane::Sync::DataFolderLock::pathIn(dataFolder())));
    auto third = launch();
    OutputCollector thirdOutput(*third);
    EXPECT_TRUE(thirdOutput.waitForLines(STARTING_SYNC)) << thirdOutput.text();
    EXPECT_EQ(0u, thirdOutput.count("Error: ")) << thirdOutput.text();
    EXPECT_EQ("synccon " + std::to_string(third->pid()) + "\n",
              lockFileText(Orvane::Sync::DataFolderLock::pathIn(dataFolder())));
}

// A lock file that cannot be used refuses the start: one line names the
// file and what is wrong with it, the status is 1, nothing at its name is
// followed or changed, and the engine never starts (no database in the data
// folder, no sign-in at the server).
TEST_F(SyncconHomeLock, UnusableLockFileRefusesTheStartInOneLine) {
    writeConfig(accountConfig(m_server->baseUrl()));
    const std::string lockFile = Orvane::Sync::DataFolderLock::pathIn(dataFolder());
    // Nothing ever creates this file, so the link in the first case dangles. If synccon opened the
    // lock file through the link and created it, the file would appear here, which is checked
    // after the run.
    const std::string target = m_dir.file("elsewhere.lock");
    // problem is the part of the error line that comes directly after the lock file's path, hence
    // its leading space.
    struct Case {
        const char* name;
        std::function<bool()> prepare; // false when the case cannot be shown here
        std::string problem;
    };
    // Empty when files can be given to the user nobody; otherwise it holds the reason, which is
    // printed when that case is skipped.
    const std::string noRoot = nobodytest::cannotRunAsNobody();
    const std::vector<Case> cases = {
        {"link", [&] { return ::symlink(target.c_str(), lockFile.c_str()) == 0; }, " is a symbolic link"},
        {"pipe", [&] { return ::mkfifo(lockFile.c_str(), 0600) == 0; }, " is a pipe (FIFO)"},
        {"folder", [&] { return ::mkdir(lockFile.c_str(), 0700) == 0; }, " is a folder"},
        {"another user's file",
         [&] {
             if (!noRoot.empty())
                 return false;
             std::ofstream(lockFile).close();
             // A group of -1 tells chown to leave the group as it is, so only the owner changes.
             return ::chown(lockFile.c_str(), nobodytest::nobodyUid(), static_cast<gid_t>(-1)) == 0;
         },
         " is another user's file (owner: nobody, uid " + std::to_string(nobodytest::nobodyUid()) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs the name of the lock file to be free: symlink, mkfifo and mkdir fail
        // when something is already there. Starting from an empty folder also lets the listing at
        // the end of the case prove that the run added nothing.
        Poco::File(homeFolder()).remove(true);
        Poco::File(dataFolder()).createDirectories();
        if (!c.prepare()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": giving a file to the user nobody needs root (" << noRoot
                      << ")" << std::endl;
            continue;
        }
        struct stat before;
        // lstat looks at the entry itself. stat would follow the link and fail, as its target does
        // not exist.
        ASSERT_EQ(0, ::lstat(lockFile.c_str(), &before));

        // Waits for the end, or for a start that was not refused.
        RunResult run;
        {
            auto child = launch();
            OutputCollector output(*child);
            ASSERT_TRUE(waitFor([&] { return output.count("Error: ") > 0 || output.count(STARTING_SYNC) > 0; }))
                << output.text();
            ASSERT_EQ(0u, output.count(STARTING_SYNC)) << "synccon started:\n" << output.text();
            run.status = child->wait();
            run.lines = output.stopAndCollect();
        }
        EXPECT_EQ(1, run.status) << run.text();
        ASSERT_EQ((std::vector<std::string>{BANNER,
                                            "Error: " + lockFile + c.problem +
                                                ": without this lock a second synccon or syncclient could sync the "
                                                "data folder " +
                                                dataFolder() +
                                                " at the same time, so this one does not start. Remove it; a new "
                                                "lock file is made at the next start."}),
                  run.withoutWarnings())
            << run.text();

        struct stat after;
        ASSERT_EQ(0, ::lstat(lockFile.c_str(), &after));
        // The same inode and mode mean that the entry was neither deleted and made anew, nor
        // turned into another kind of file, nor given other permissions.
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_FALSE(Poco::File(target).exists()) << "the link was followed";
        std::vector<std::string> inDataFolder;
        Poco::File(dataFolder()).list(inDataFolder);
        EXPECT_EQ(std::vector<std::string>{Orvane::Sync::DataFolderLock::FILE_NAME}, inDataFolder);
    }
    // One check after the loop covers every case, as they all share this server and its journal.
    EXPECT_TRUE(m_server->journalFor("/core/loginguest").empty());
}

TEST_F(SyncconHomeLock, ChangedUrlOrAccountIsNamedInOneLineAndTheStoredAccountGoesOn) {
    const std::string url = m_server->baseUrl(); // http://127.0.0.1:<port>
    const std::string port = std::to_string(m_server->port());
    writeConfig(accountConfig(url));
    {
        // This start stores alice and the server's address in the data folder. The child lives
        // only in this block: if it were still running, it would hold the lock and the starts
        // below would be refused.
        auto first = launch();
        OutputCollector output(*first);
        ASSERT_TRUE(output.waitForLines(STARTING_SYNC)) << output.text();
    }
    const std::string linePrefix = "Warning: " + configPath() + " names ";
    // named is the middle of the warning and ends in a comma and a space, because "but synccon
    // goes on" follows it directly.
    struct Case {
        std::string url;
        std::string account;
        std::string named; // "" when no line is due
    };
    // Letter case in the scheme or account and extra slashes at the end are no change. localhost
    // is one, even though it reaches the same server, because the host is compared as written. The
    // warning repeats the address just as the config has it: the last case keeps its closing
    // slash.
    const std::vector<Case> cases = {
        {url, "alice", ""},
        {url + "/", "ALICE", ""},
        {"HTTP://127.0.0.1:" + port + "//", "alice", ""},
        {"http://localhost:" + port, "alice", "the server http://localhost:" + port + ", "},
        {url, "bob", "the account bob, "},
        {"http://localhost:" + port + "/", "bob", "the server http://localhost:" + port + "/ and the account bob, "},
    };
    for (const Case& c : cases) {
        // Only the config is replaced; the data folder stays from case to case, so alice remains
        // the stored account throughout.
        writeConfig(accountConfig(c.url, c.account));
        auto child = launch();
        OutputCollector output(*child);
        ASSERT_TRUE(output.waitForLines(STARTING_SYNC)) << c.url << " " << c.account << "\n" << output.text();
        // Read as soon as the start line is there, so the check relies on the warning being
        // printed before it.
        const std::vector<std::string> lines = output.linesStartingWith(linePrefix);
        if (c.named.empty()) {
            EXPECT_TRUE(lines.empty()) << c.url << " " << c.account << "\n" << output.text();
            continue;
        }
        ASSERT_EQ(1u, lines.size()) << c.url << " " << c.account << "\n" << output.text();
        // The space after the address ends the match there: for port 4000, a line naming port
        // 40001 or a closing slash would not pass.
        EXPECT_TRUE(lineBeginsWith(lines[0], linePrefix + c.named + "but synccon goes on with the stored account alice at " +
                                             url + " "))
            << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find("remove the data folder " + dataFolder())) << lines[0];
        // Still alice's: the server's sign-ins are alice's only.
        EXPECT_EQ(0u, output.count("Sign-in failed")) << output.text();
    }
    const auto signIns = m_server->journalFor("/core/loginguest");
    // Without this, an empty journal would let the loop below pass without checking anything.
    EXPECT_FALSE(signIns.empty());
    for (const auto& entry : signIns)
        EXPECT_EQ(std::string::npos, (entry.target + entry.body).find("bob")) << entry.target << " " << entry.body;
}

TEST(SyncconServerUrl, SameServerInAnyWritingOfSchemeHostPortAndTrailingSlash) {
    struct Case {
        const char* first;
        const char* second;
        bool same;
    };
    // Scheme and host ignore letter case, while the path does not: /Cloud and /cloud differ. A
    // port equal to the scheme's default (443 for https, 80 for http) is the same as none, but
    // 8443 is not. Text that is no URL still compares equal apart from the closing slash.
    const Case cases[] = {
        {"https://files.example.org", "https://files.example.org/", true},
        {"https://Files.Example.ORG/", "HTTPS://files.example.org", true},
        {"https://files.example.org:443", "https://files.example.org", true},
        {"http://files.example.org:80/", "http://files.example.org", true},
        {"https://files.example.org/cloud/", "https://files.example.org/cloud", true},
        {"https://files.example.org", "https://other.example.org", false},
        {"https://files.example.org", "http://files.example.org", false},
        {"https://files.example.org:8443", "https://files.example.org", false},
        {"https://files.example.org/cloud", "https://files.example.org/other", false},
        {"https://files.example.org/Cloud", "https://files.example.org/cloud", false},
        {"not a url/", "not a url", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.same, synccon::sameServerURL(c.first, c.second)) << c.first << " " << c.second;
        // The answer must not depend on the order, so each pair is asked both ways round.
        EXPECT_EQ(c.same, synccon::sameServerURL(c.second, c.first)) << c.second << " " << c.first;
    }
}

} // namespace
