// A download that cannot be placed waits alone, with synccon and the
// testserver program as child processes in a temporary home: two files
// answered 404 and 500 beside twenty that are served; the twenty arrive and a
// local file goes up while the two wait; synccon is killed (SIGKILL) while
// they wait and started again, and the two arrive once the server serves
// them. A local folder that refuses writes holds only the files into it, told
// in one line, and they follow once it takes writes.
#include "ConsoleTestSupport.h"

#include "common/MountNamespace.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>

using namespace consoletest;

namespace {

// Waits at most about three minutes.
bool waitForHeld(const std::function<bool()>& done) {
    for (int i = 0; i < 3 && !done(); ++i)
        waitFor(done);
    return done();
}

class SyncconHeldAlone : public SyncconServerFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        Poco::File(store("")).createDirectories();
        ASSERT_TRUE(writeFrequentPassSettings());
        const std::string url = launchServer("0", "secret", {"--download-faults", faultFile()});
        ASSERT_FALSE(url.empty());
        writeConfig(accountConfig(url));
    }

    void TearDown() override {
        m_output.reset();
        m_synccon.reset();
        m_server.reset();
    }

    std::string faultFile() const { return m_dir.file("faults.txt"); }

};

TEST_F(SyncconHeldAlone, RefusedDownloadsWaitAloneAndArriveAfterAKillAndRestart) {
    for (int i = 0; i < 20; ++i)
        write(store("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
    write(store("missing.txt"), "served late");
    write(store("broken.txt"), "served later");
    write(faultFile(), "404 /alice/missing.txt\n500 /alice/broken.txt\n");
    startSynccon();

    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        ASSERT_TRUE(waitForHeld([&] { return TempFolder::slurp(myFiles(name)) == "file " + std::to_string(i); }))
            << name << "\n"
            << m_output->text();
    }
    write(myFiles("local.txt"), "made here");
    ASSERT_TRUE(waitForHeld([&] { return exists(store("local.txt")); })) << logText();
    // The two were held, not placed.
    EXPECT_NE(std::string::npos, logText().find("Held back alone, tried again at later passes: My Files/missing.txt"));
    EXPECT_NE(std::string::npos, logText().find("Held back alone, tried again at later passes: My Files/broken.txt"));
    EXPECT_FALSE(exists(myFiles("missing.txt")));
    EXPECT_FALSE(exists(myFiles("broken.txt")));

    // Killed while they wait; the server serves them meanwhile.
    m_output.reset();
    m_synccon.reset();
    write(faultFile(), "");
    startSynccon();
    EXPECT_TRUE(waitForHeld([&] { return TempFolder::slurp(myFiles("missing.txt")) == "served late"; })) << logText();
    EXPECT_TRUE(waitForHeld([&] { return TempFolder::slurp(myFiles("broken.txt")) == "served later"; })) << logText();
    EXPECT_EQ("made here", TempFolder::slurp(store("local.txt")));
    EXPECT_TRUE(m_synccon->running());
}

// A folder made read-only by a read-only bind mount of itself (mounting
// needs root): a write into it fails whatever its mode says, as on a disk
// mounted read-only. The mount goes with the object, or with the test
// program's mount namespace (MountNamespace.h).
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const std::string& folder) : m_folder(folder) {
        m_unavailable = mountns::privateMountsUnavailable();
        if (!m_unavailable.empty())
            return;
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            m_unavailable = "cannot bind-mount " + folder + ": " + std::strerror(errno);
            return;
        }
        m_mounted = true;
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            m_unavailable = "cannot mount " + folder + " read-only: " + std::strerror(errno);
    }
    ~ReadOnlyMount() { end(); }
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

    const std::string& unavailable() const { return m_unavailable; }
    void end() {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
        m_mounted = false;
    }

private:
    std::string m_folder;
    std::string m_unavailable;
    bool m_mounted = false;
};

// A local folder that refuses writes holds back only the server's new files
// into it: synccon says so in one line however many passes meet the folder,
// the server's other new files arrive meanwhile, and once the folder takes
// writes again its files follow without a restart. Two ways a folder refuses
// writes, one after the other, each a wait of its own told once: its mode
// (0555), and a read-only mount (the folder's disk itself, where mounting is
// allowed).
TEST_F(SyncconHeldAlone, AFolderThatRefusesWritesIsToldOnceAndItsFilesFollowOnceItTakesWrites) {
    const std::string WAIT = "Downloads wait: ";
    Poco::File(store("ro")).createDirectories();
    Poco::File(store("mounted")).createDirectories();
    write(store("ro/old.txt"), "old");
    write(store("mounted/old.txt"), "old");
    startSynccon();
    ASSERT_TRUE(waitForHeld([&] { return exists(myFiles("ro/old.txt")) && exists(myFiles("mounted/old.txt")); }))
        << m_output->text();

    struct Case {
        const char* what;
        std::string folder;
        std::function<std::string()> refuse; // answers why it cannot, or ""
        std::function<void()> allow;
    };
    std::unique_ptr<ReadOnlyMount> mount;
    const std::vector<Case> cases = {
        {"mode 0555", "ro",
         [&] { return ::chmod(myFiles("ro").c_str(), 0555) == 0 ? std::string() : std::string("chmod failed"); },
         [&] { ::chmod(myFiles("ro").c_str(), 0755); }},
        {"read-only mount", "mounted",
         [&] {
             mount = std::make_unique<ReadOnlyMount>(myFiles("mounted"));
             return mount->unavailable();
         },
         [&] { mount->end(); }},
    };
    const std::string pass = "Folder check: 0 sync folder(s) held";
    std::size_t told = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string why = c.refuse();
        if (!why.empty()) {
            std::printf("not tried (%s): %s\n", c.what, why.c_str());
            continue;
        }
        const std::string other = std::string("other-") + c.folder + ".txt";
        write(store(c.folder + "/new.txt"), "new in " + c.folder);
        write(store(other), "beside " + c.folder);
        ASSERT_TRUE(m_output->waitForLines(WAIT, told + 1)) << m_output->text() << logText();
        ++told;
        const std::string line = m_output->linesStartingWith(WAIT).back();
        EXPECT_EQ(0u, line.find(WAIT + "the folder " + myFiles(c.folder) + " refuses writes")) << line;
        EXPECT_TRUE(waitForHeld([&] { return TempFolder::slurp(myFiles(other)) == "beside " + c.folder; }))
            << logText();
        // The held file is tried again at a later pass and meets the folder
        // again; a pass begun after that has told what it had to.
        const std::string held = "Download HELD: the local folder refuses writes: My Files/" + c.folder + "/new.txt";
        const std::size_t before = occurrences(logText(), held);
        ASSERT_TRUE(waitForHeld([&] { return occurrences(logText(), held) >= before + 1; })) << logText();
        const std::size_t passes = occurrences(logText(), pass);
        ASSERT_TRUE(waitForHeld([&] { return occurrences(logText(), pass) >= passes + 2; })) << logText();
        EXPECT_EQ(told, m_output->count(WAIT)) << m_output->text();
        EXPECT_FALSE(exists(myFiles(c.folder + "/new.txt")));

        c.allow();
        EXPECT_TRUE(waitForHeld([&] { return TempFolder::slurp(myFiles(c.folder + "/new.txt")) == "new in " + c.folder; }))
            << logText();
        EXPECT_EQ(told, m_output->count(WAIT)) << m_output->text();
    }
    EXPECT_EQ("old", TempFolder::slurp(store("ro/old.txt")));
    EXPECT_EQ("old", TempFolder::slurp(store("mounted/old.txt")));
    EXPECT_TRUE(m_synccon->running());
}

} // namespace
