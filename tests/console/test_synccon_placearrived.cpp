// Files placed as they arrive survive a kill: synccon and the testserver
// program as child processes in a temporary home; one download of a delta
// is held by the server while the others are placed and their records
// stored, then synccon is killed (SIGKILL) and started again once the held
// file is served. The placed files are known for the server's: none is
// fetched again, sent up or made into a conflict copy.
#include "ConsoleTestSupport.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace consoletest;

namespace {

const int FILES = 12;

class SyncconPlacedAsTheyArrive : public SyncconServerFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        Poco::File(store("")).createDirectories();
        ASSERT_TRUE(writeFrequentPassSettings());
        const std::string url =
            launchServer("0", "secret", {"--download-holds", holdFile(), "--download-log", servedLog()});
        ASSERT_FALSE(url.empty());
        writeConfig(accountConfig(url));
    }

    void TearDown() override {
        write(holdFile(), "");
        m_output.reset();
        m_synccon.reset();
        m_server.reset();
    }

    std::string holdFile() const { return m_dir.file("holds.txt"); }
    std::string servedLog() const { return m_dir.file("served.txt"); }

    // Lines of the served log naming serverPath.
    int served(const std::string& serverPath) const {
        std::istringstream in(TempFolder::slurp(servedLog()));
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line == serverPath ? 1 : 0;
        return count;
    }
    // The sum of N over the log's "Placed files recorded: N" lines.
    int recordedInLog() const {
        const std::string text = logText();
        const std::string tag = "Placed files recorded: ";
        int sum = 0;
        for (std::string::size_type at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1))
            sum += std::atoi(text.c_str() + at + tag.size());
        return sum;
    }
    // The names of the files the log says went up.
    std::vector<std::string> uploadsInLog() const {
        std::istringstream in(logText());
        const std::string tag = "FS Upload OK: ";
        std::vector<std::string> names;
        for (std::string line; std::getline(in, line);) {
            const std::string::size_type at = line.find(tag);
            if (at == std::string::npos)
                continue;
            const std::string path = line.substr(at + tag.size());
            names.push_back(path.substr(path.rfind('/') + 1));
        }
        return names;
    }
    std::vector<std::string> namesInMyFiles() const {
        std::vector<std::string> names;
        for (Poco::DirectoryIterator it(myFiles("")), end; it != end; ++it)
            if (it.name()[0] != '.')
                names.push_back(it.name());
        std::sort(names.begin(), names.end());
        return names;
    }

};

TEST_F(SyncconPlacedAsTheyArrive, KilledAfterSomeFilesWerePlacedNothingIsFetchedSentOrCopiedAgain) {
    for (int i = 0; i < FILES; ++i)
        write(store("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
    write(store("slow.txt"), "served after the restart");
    write(holdFile(), "/alice/slow.txt\n");
    startSynccon();

    for (int i = 0; i < FILES; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        ASSERT_TRUE(waitFor([&] { return TempFolder::slurp(myFiles(name)) == "file " + std::to_string(i); }))
            << name << "\n"
            << logText();
    }
    // Placed while the held one is still fetched, and recorded.
    ASSERT_TRUE(waitFor([&] { return recordedInLog() >= FILES; })) << logText();
    EXPECT_FALSE(exists(myFiles("slow.txt")));

    // Killed before the delta is applied; the held file is served meanwhile.
    m_output.reset();
    m_synccon.reset();
    write(holdFile(), "");
    startSynccon();
    ASSERT_TRUE(waitFor([&] { return TempFolder::slurp(myFiles("slow.txt")) == "served after the restart"; }))
        << logText();
    // A local file sent after that: the local pass ran over the placed files.
    write(myFiles("local.txt"), "made here");
    ASSERT_TRUE(waitFor([&] { return TempFolder::slurp(store("local.txt")) == "made here"; })) << logText();
    // The server holds the bytes before the client has its answer and logs
    // the upload.
    ASSERT_TRUE(waitFor([&] {
        const std::vector<std::string> names = uploadsInLog();
        return std::find(names.begin(), names.end(), "local.txt") != names.end();
    })) << logText();

    std::vector<std::string> expected;
    for (int i = 0; i < FILES; ++i)
        expected.push_back("f" + std::to_string(i) + ".txt");
    expected.push_back("local.txt");
    expected.push_back("slow.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, namesInMyFiles());
    const std::vector<std::string> sent = uploadsInLog();
    for (int i = 0; i < FILES; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_EQ(1, served("/alice/" + name)) << name;
        EXPECT_EQ("file " + std::to_string(i), TempFolder::slurp(store(name))) << name;
    }
    EXPECT_EQ(std::vector<std::string>{"local.txt"}, sent);
    EXPECT_TRUE(m_synccon->running());
}

} // namespace
