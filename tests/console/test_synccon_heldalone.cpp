// A download the server refuses waits alone, with synccon and the testserver
// program as child processes in a temporary home: two files answered 404 and
// 500 beside twenty that are served; the twenty arrive and a local file goes
// up while the two wait; synccon is killed (SIGKILL) while they wait and
// started again, and the two arrive once the server serves them.
#include "ConsoleTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace consoletest;

namespace {

// Waits at most about three minutes.
bool waitForHeld(const std::function<bool()>& done) {
    for (int i = 0; i < 3 && !done(); ++i)
        waitFor(done);
    return done();
}

class SyncconHeldAlone : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        Poco::File(serverData()).createDirectories();
        Poco::File(store("")).createDirectories();
        // Passes every two seconds.
        Orvane::Data::VariantRow settings;
        settings["syncclientlocation"] = "DEFAULT";
        settings["syncfolderlocation"] = "DEFAULT";
        settings["syncfrequency"] = Orvane::Data::VariantField(2);
        ASSERT_TRUE(settings.write(homeFolder() + "/syncclientconfig.xml"));
        Poco::Process::Env env;
        m_server = std::make_unique<Child>(TESTSERVER_PROGRAM,
                                           std::vector<std::string>{"--port", "0", "--data", serverData(), "--account",
                                                                    "alice:secret", "--download-faults", faultFile()},
                                           env);
        std::vector<std::string> lines;
        ASSERT_TRUE(m_server->readUntil("listening on ", lines));
        writeConfig(accountConfig(lines.back().substr(std::string("listening on ").size())));
    }

    void TearDown() override {
        m_output.reset();
        m_synccon.reset();
        m_server.reset();
    }

    void startSynccon() {
        m_output.reset();
        m_synccon = launch();
        m_output = std::make_unique<OutputCollector>(*m_synccon);
        ASSERT_TRUE(m_output->waitForLines(STARTING_SYNC)) << m_output->text();
    }

    std::string serverData() const { return m_dir.file("server"); }
    std::string faultFile() const { return m_dir.file("faults.txt"); }
    std::string store(const std::string& name) const { return serverData() + "/store/alice/" + name; }
    std::string myFiles(const std::string& name) const { return syncFolder() + "/My Files/" + name; }
    std::string logText() const { return TempFolder::slurp(dataFolder() + "/syncclient.log"); }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static bool exists(const std::string& path) { return Poco::File(path).exists(); }

    std::unique_ptr<Child> m_server;
    std::unique_ptr<Child> m_synccon;
    std::unique_ptr<OutputCollector> m_output;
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

} // namespace
