// The marker file's name taken by a pipe, with the real engine and its
// workers against the test server: neither the first start (which reads the
// sync folder's marker to learn whose files it holds) nor the passes wait
// on the pipe, and the sync goes on.
#include "EngineTestSupport.h"
#include "OfflineJobTestSupport.h"
#include "RecordingFrontEnd.h"

#include "FSFolderMarker.h"
#include "TestServer.h"
#include "common/EventLimit.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using enginetest::EngineFixture;
using Tree = std::map<std::string, std::string>;

namespace {

const Tree SERVER_FILES = {{"f1.txt", "one"}, {"sub/s.txt", "below"}};

bool isPipe(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A reader waiting on the pipe at path is let go by a writer that comes and
// goes (it reads the end of the file).
void releaseReader(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

class MarkerFileLive : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_server = std::make_unique<testsrv::TestServer>(testsrv::ServerOptions());
        m_server->addAccount("alice", "secret");
        for (const auto& file : SERVER_FILES)
            m_server->writeFile("/alice/" + file.first, file.second);
        testfe::clearPostedEvents();
        Orvane::Data::VariantRow row;
        row["syncfrequency"] = Orvane::Data::VariantField(1);
        writeConfig(row);
    }

    void TearDown() override {
        // A worker that waits on the pipe would hold the engine's end for
        // ever: it is fed ends of file meanwhile.
        std::atomic<bool> ended{false};
        std::thread releaser([&] {
            while (!ended) {
                if (!m_pipe.empty())
                    releaseReader(m_pipe);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        m_engine.reset();
        ended = true;
        releaser.join();
        m_server.reset();
        EngineFixture::TearDown();
    }

    // Constructs the engine on the sync folder and signs alice in (the first
    // start) on a thread of its own, waiting at most the event bound: false
    // when it did not end by then (the pipe at pipePath is then fed ends of
    // file until it does, so that the test ends).
    bool firstStartInTime(const std::string& pipePath) {
        m_pipe = pipePath;
        std::atomic<bool> done{false};
        std::thread starter([&] {
            m_engine.reset(new FSAppRunner(m_dir.file("program"), dataFolder(), syncFolder(), "trace", false));
            m_engine->m_runMode = 3;
            RecordList settings = m_engine->getSettings();
            settings[0]->set("url", m_server->baseUrl());
            settings[0]->set("profile", "alice");
            settings[0]->set("password", "secret");
            settings[0]->set("loginmode", "0");
            m_engine->setSettings(settings);
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + EVENT_LIMIT;
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool inTime = done;
        while (!done) {
            releaseReader(pipePath);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        starter.join();
        return inTime;
    }

    std::string myFiles(const std::string& name) const { return syncFolder() + "/My Files/" + name; }

    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<FSAppRunner> m_engine;
    std::string m_pipe;
};

// A pipe at the root's marker name at the first start: the sign-in and the
// engine's start end, the account's files come down, and the first pass
// that went well marks the root with a marker of this account in the
// pipe's place.
TEST_F(MarkerFileLive, APipeAtTheRootsMarkerHoldsUpNeitherTheFirstStartNorTheSync) {
    const std::string marker = syncFolder() + "/" + FOLDER_MARKER_NAME;
    Poco::File(syncFolder()).createDirectories();
    ASSERT_EQ(0, ::mkfifo(marker.c_str(), 0600));

    ASSERT_TRUE(firstStartInTime(marker)) << "the first start waited on the pipe";
    ASSERT_TRUE(m_engine->isRunning());
    EXPECT_EQ("alice", m_engine->getProfileName());

    ASSERT_TRUE(offlinejobtest::waitFor([&] {
        return TempFolder::slurp(myFiles("f1.txt")) == "one" && TempFolder::slurp(myFiles("sub/s.txt")) == "below";
    })) << "the account's files did not come down";
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return !isPipe(marker); })) << "the root was not marked";
    FolderMarker read;
    std::string error;
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(syncFolder(), read, error)) << error;
    EXPECT_EQ("alice", read.account);
    EXPECT_EQ("", read.serverFolder);
}
