// A pipe at the name of a sync folder's marker file, with synccon and the
// testserver program as child processes in a temporary home: at the first
// start (the root's marker) synccon neither hangs before "Sync Setup
// Complete..." nor in its passes, and the files come down; at a later start
// (the marker of "My Files") one line names the folder and synccon goes on
// with its passes.
#include "ConsoleTestSupport.h"

#include "FSFolderMarker.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace consoletest;
using Orvane::Sync::FOLDER_MARKER_NAME;

namespace {

const std::string FOLDER_CHECK = "Folder check: ";

bool isFile(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

class SyncconMarkerFile : public SyncconServerFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        Poco::File(store("")).createDirectories();
        ASSERT_TRUE(writeFrequentPassSettings());
        const std::string url = launchServer("0", "secret");
        ASSERT_FALSE(url.empty());
        writeConfig(accountConfig(url));
    }

    void TearDown() override {
        m_output.reset();
        m_synccon.reset();
        m_server.reset();
    }

    // Whether a line of synccon's so far holds text.
    bool printed(const std::string& text) {
        for (const std::string& line : m_output->lines()) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
};

TEST_F(SyncconMarkerFile, APipeAtTheRootsMarkerHoldsUpNeitherTheFirstStartNorTheSync) {
    write(store("f1.txt"), "one");
    const std::string marker = syncFolder() + "/" + FOLDER_MARKER_NAME;
    Poco::File(syncFolder()).createDirectories();
    ASSERT_EQ(0, ::mkfifo(marker.c_str(), 0600));

    ASSERT_NO_FATAL_FAILURE(startSynccon());
    EXPECT_EQ(1u, m_output->count(SETUP_COMPLETE)) << m_output->text();
    ASSERT_TRUE(waitFor([&] { return TempFolder::slurp(myFiles("f1.txt")) == "one"; }))
        << m_output->text() << logText();
    // The first pass that went well marks the root in the pipe's place.
    ASSERT_TRUE(waitFor([&] { return isFile(marker); })) << logText();
    EXPECT_TRUE(m_synccon->running());
}

TEST_F(SyncconMarkerFile, APipeAtASyncFoldersMarkerIsToldInALineNamingItAndSyncconGoesOn) {
    write(store("f1.txt"), "one");
    ASSERT_NO_FATAL_FAILURE(startSynccon());
    const std::string marker = myFiles(FOLDER_MARKER_NAME);
    ASSERT_TRUE(waitFor([&] { return TempFolder::slurp(myFiles("f1.txt")) == "one" && isFile(marker); }))
        << m_output->text() << logText();
    m_output->stopAndCollect();
    m_output.reset();
    m_synccon.reset();

    ASSERT_EQ(0, ::unlink(marker.c_str()));
    ASSERT_EQ(0, ::mkfifo(marker.c_str(), 0600));
    const std::size_t checksBefore = occurrences(logText(), FOLDER_CHECK);
    ASSERT_NO_FATAL_FAILURE(startSynccon());
    const std::string folder = syncFolder() + "/My Files";
    ASSERT_TRUE(waitFor([&] { return printed(folder); })) << m_output->text();
    // The passes go on after the line.
    const std::size_t checks = occurrences(logText(), FOLDER_CHECK);
    EXPECT_GT(checks, checksBefore);
    ASSERT_TRUE(waitFor([&] { return occurrences(logText(), FOLDER_CHECK) >= checks + 2; })) << logText();
    EXPECT_TRUE(m_synccon->running());
}
