// Moving the sync folder onto a folder that holds items already, with the
// real engine: nothing there is ever replaced. An item with the name of one
// of the sync folder's but other content stays at its name and the sync
// folder's goes beside it under a conflict-copy name, with a line naming
// both; an item with the same content stays; a folder where the other side
// has a file stops the move before anything is written. Against the test
// server, the user's edit found in the new folder and the synced version
// beside it are a conflict like any other: nothing is sent or deleted, and
// once the copy is removed the edit goes up.
#include "EngineTestSupport.h"
#include "OfflineJobTestSupport.h"
#include "RecordingFrontEnd.h"
#include "common/TextFiles.h"
#include "FileTestSupport.h"

#include "FSConflictName.h"
#include "FSEvents.h"
#include "FSFolderCopy.h"
#include "FSFolderMarker.h"
#include "TestServer.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <map>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Orvane::Sync;
using enginetest::EngineFixture;
using filetest::writeTextMakingFolders;
using testfiles::readText;

namespace {

// The names in folder that are conflict copies of name.
std::vector<std::string> copiesOf(const std::string& folder, const std::string& name) {
    std::string base;
    std::string extension;
    splitConflictName(name, base, extension);
    std::vector<std::string> copies;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        if (isConflictCopyOf(it.name(), {base + CONFLICT_MARKER}, extension))
            copies.push_back(it.name());
    }
    return copies;
}

std::string linkTarget(const std::string& path) {
    char buffer[256];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// Whether name is a move's temporary name: ".syncmove-" and six letters or
// digits, as mkstemp makes them.
bool temporaryName(const std::string& name) {
    const std::string prefix = ".syncmove-";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

std::vector<std::string> errorNotices() {
    std::vector<std::string> out;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        if (e.type == SHOW_NOTIFICATION && e.value == 2)
            out.push_back(e.text);
    return out;
}

} // namespace

class MoveKeepsItems : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        testfe::clearPostedEvents();
    }
    void TearDown() override {
        m_engine.reset();
        m_server.reset();
        EngineFixture::TearDown();
    }
    std::string sync(const std::string& relative) const { return syncFolder() + "/" + relative; }
    bool logged(const std::string& part) const {
        for (const std::string& message : logMessages())
            if (message.find(part) != std::string::npos)
                return true;
        return false;
    }

    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<FSAppRunner> m_engine;
};

TEST_F(MoveKeepsItems, ItemsOfTheNewFolderStayAndOtherContentGetsItsCopyBeside) {
    m_engine = construct();
    const Poco::Timestamp past = Poco::Timestamp() - 3600 * Poco::Timestamp::resolution() * 24;
    writeTextMakingFolders(sync("My Files/edited.txt"), "the synced version");
    writeTextMakingFolders(sync("My Files/same.txt"), "same bytes");
    Poco::File(sync("My Files/same.txt")).setLastModified(past);
    writeTextMakingFolders(sync("My Files/sub/new.txt"), "only in the sync folder");
    ASSERT_EQ(0, ::symlink("target-a", sync("My Files/link").c_str()));

    const std::string moved = m_dir.file("elsewhere/Cloud");
    writeTextMakingFolders(moved + "/My Files/edited.txt", "the user's edit, never synced");
    writeTextMakingFolders(moved + "/My Files/same.txt", "same bytes");
    writeTextMakingFolders(moved + "/My Files/sub/mine.txt", "only in the new folder");
    ASSERT_EQ(0, ::symlink("target-b", (moved + "/My Files/link").c_str()));

    ASSERT_TRUE(m_engine->changeSyncFolder(moved));
    EXPECT_EQ(moved, m_engine->getSyncFolder());
    EXPECT_TRUE(errorNotices().empty());

    // The user's edit stays at its name; the synced version beside it.
    EXPECT_EQ("the user's edit, never synced", readText(moved + "/My Files/edited.txt"));
    const std::vector<std::string> edited = copiesOf(moved + "/My Files", "edited.txt");
    ASSERT_EQ(1u, edited.size());
    EXPECT_EQ("the synced version", readText(moved + "/My Files/" + edited[0]));
    EXPECT_TRUE(logged("Both kept when moving the sync folder: \"" + moved + "/My Files/edited.txt\" (already in "
                       "the new folder) and \"" + moved + "/My Files/" + edited[0] + "\" (from the sync folder)"));
    // Links are items too: the one there stays, the sync folder's beside it.
    EXPECT_EQ("target-b", linkTarget(moved + "/My Files/link"));
    const std::vector<std::string> links = copiesOf(moved + "/My Files", "link");
    ASSERT_EQ(1u, links.size());
    EXPECT_EQ("target-a", linkTarget(moved + "/My Files/" + links[0]));
    EXPECT_TRUE(logged("(already in the new folder) and \"" + moved + "/My Files/" + links[0] + "\""));
    // The same bytes: no copy, the file takes the synced file's time.
    EXPECT_EQ("same bytes", readText(moved + "/My Files/same.txt"));
    EXPECT_TRUE(copiesOf(moved + "/My Files", "same.txt").empty());
    EXPECT_EQ(past.epochTime(), Poco::File(moved + "/My Files/same.txt").getLastModified().epochTime());
    // Folders merge: what each side alone held is there.
    EXPECT_EQ("only in the sync folder", readText(moved + "/My Files/sub/new.txt"));
    EXPECT_EQ("only in the new folder", readText(moved + "/My Files/sub/mine.txt"));
    std::size_t inSub = 0;
    for (Poco::DirectoryIterator it(moved + "/My Files/sub"), end; it != end; ++it)
        ++inSub;
    EXPECT_EQ(2u, inSub);
    // No temporary file of the copy is left.
    for (Poco::DirectoryIterator it(moved + "/My Files"), end; it != end; ++it)
        EXPECT_NE(0u, it.name().find(".syncmove-")) << it.name();
}

// A file of the new folder with the name, the size and the time of the sync
// folder's but other bytes is another version: it stays, and the sync
// folder's goes beside it; neither is taken for the other. Also where only
// the last byte of a file larger than a read's piece differs.
TEST_F(MoveKeepsItems, AFileOfTheSameSizeAndTimeWithOtherBytesGetsItsCopyBeside) {
    m_engine = construct();
    struct Case {
        const char* name;
        std::string synced; // in the sync folder
        std::string there;  // in the new folder: the same size, other bytes
    };
    std::string large(3 * 1024 * 1024 + 7, 'x');
    std::string largeOther = large;
    largeOther.back() = 'y';
    const std::vector<Case> cases = {
        {"report.txt", "synced version 1", "user's version 2"},
        {"large.bin", large, largeOther},
    };
    const std::string moved = m_dir.file("elsewhere/Cloud");
    const Poco::Timestamp past = Poco::Timestamp() - 3600 * Poco::Timestamp::resolution() * 24;
    for (const Case& c : cases) {
        ASSERT_EQ(c.synced.size(), c.there.size());
        writeTextMakingFolders(sync(std::string("My Files/") + c.name), c.synced);
        writeTextMakingFolders(moved + "/My Files/" + c.name, c.there);
        Poco::File(sync(std::string("My Files/") + c.name)).setLastModified(past);
        Poco::File(moved + "/My Files/" + c.name).setLastModified(past);
    }

    ASSERT_TRUE(m_engine->changeSyncFolder(moved));
    EXPECT_TRUE(errorNotices().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(readText(moved + "/My Files/" + c.name) == c.there) << "the new folder's file stays";
        const std::vector<std::string> copies = copiesOf(moved + "/My Files", c.name);
        EXPECT_EQ(1u, copies.size()) << "the sync folder's version is kept beside it";
        EXPECT_TRUE(copies.size() == 1 && readText(moved + "/My Files/" + copies[0]) == c.synced);
        EXPECT_TRUE(logged("Both kept when moving the sync folder: \"" + moved + "/My Files/" + c.name + "\""));
    }
}

// A folder on one side where the other has a file: the move stops before
// anything is written, and the line names the place.
TEST_F(MoveKeepsItems, AFolderMeetingAFileStopsTheMoveBeforeAnythingIsWritten) {
    m_engine = construct();
    writeTextMakingFolders(sync("My Files/a.txt"), "a");
    writeTextMakingFolders(sync("My Files/deep/x/b.txt"), "b");
    writeTextMakingFolders(sync("My Files/z.txt"), "z");
    const std::string moved = m_dir.file("elsewhere/Cloud");
    writeTextMakingFolders(moved + "/My Files/deep/x", "a file where the sync folder has a folder");

    EXPECT_FALSE(m_engine->changeSyncFolder(moved));
    EXPECT_EQ(syncFolder(), m_engine->getSyncFolder());
    EXPECT_EQ(std::vector<std::string>{"Error when changing sync folder, failed to copy content. Please exit sync "
                                       "and fix this first."},
              errorNotices());
    EXPECT_TRUE(logged(moved + "/My Files/deep/x is not a folder"));
    EXPECT_FALSE(Poco::File(moved + "/My Files/a.txt").exists()) << "nothing is copied";
    EXPECT_FALSE(Poco::File(moved + "/My Files/z.txt").exists());
    EXPECT_EQ("a file where the sync folder has a folder", readText(moved + "/My Files/deep/x"));
}

// A move killed while a file was written under its temporary name leaves
// that file in the new folder; the next start removes it and nothing else:
// the user's items named like it (a name of another length or form, a
// link of that form and what it leads to, a folder of that form, a file of
// that form made before the move began) all stay.
TEST_F(MoveKeepsItems, TheNextStartRemovesTheTemporaryFileOfAMoveKilledMidway) {
    writeTextMakingFolders(sync("My Files/a.txt"), "a");
    writeTextMakingFolders(sync("My Files/sub/b.txt"), "b");
    const std::string moved = m_dir.file("elsewhere/Cloud");
    const std::string users = moved + "/My Files/";
    const std::vector<std::string> similar = {".syncmove-abc12",  ".syncmove-abc1234", "syncmove-abc123",
                                              ".syncmove-ab-123", ".Syncmove-abc123",  ".syncmove-abc123.txt",
                                              ".syncmove-abc12\n"};
    const std::string older = users + "sub/.syncmove-OLD001";
    writeTextMakingFolders(older, "made before the move");
    // The move begins at least two seconds after that file last changed.
    struct stat olderState;
    ASSERT_EQ(0, ::lstat(older.c_str(), &olderState));
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return ::time(nullptr) >= olderState.st_ctime + 2; }));
    // Items as new as the move's own files: of a similar name, a folder of
    // that form, a link of that form to a file.
    for (const std::string& name : similar)
        writeTextMakingFolders(users + name, "the user's " + name);
    writeTextMakingFolders(users + ".syncmove-DIR001/keep.txt", "in a folder of that form");
    const std::string outside = m_dir.file("outside/.syncmove-TARGET");
    writeTextMakingFolders(outside, "outside");
    ASSERT_EQ(0, ::symlink(outside.c_str(), (users + ".syncmove-LINK01").c_str()));

    // The move, killed as soon as the first file's copy is written under
    // its temporary name.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setMoveTemporaryWrittenHook([](const std::string&) { ::kill(::getpid(), SIGKILL); });
        std::unique_ptr<FSAppRunner> engine = construct();
        engine->changeSyncFolder(moved);
        ::_exit(1);
    }
    int status = 0;
    const bool ended = offlinejobtest::waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::vector<std::string> left;
    for (const std::string& folder : {moved + "/My Files", moved + "/My Files/sub"}) {
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
            if (temporaryName(it.name()) && folder + "/" + it.name() != older && it.name() != ".syncmove-LINK01" &&
                it.name() != ".syncmove-DIR001")
                left.push_back(folder + "/" + it.name());
    }
    ASSERT_EQ(1u, left.size()) << "the kill left the temporary file";

    // The next start.
    m_engine = construct();
    EXPECT_FALSE(Poco::File(left[0]).exists());
    EXPECT_TRUE(logged("Removed the temporary file a stopped move of the sync folder left: " + left[0]));
    for (const std::string& name : similar)
        EXPECT_EQ("the user's " + name, readText(users + name)) << name;
    EXPECT_EQ(outside, linkTarget(users + ".syncmove-LINK01"));
    EXPECT_EQ("outside", readText(outside));
    EXPECT_EQ("in a folder of that form", readText(users + ".syncmove-DIR001/keep.txt"));
    EXPECT_EQ("made before the move", readText(older));
    EXPECT_EQ(syncFolder(), m_engine->getSyncFolder());
}

// The whole road against the test server: the former sync folder, edited
// by hand after the program had left it, chosen again as the new place.
TEST_F(MoveKeepsItems, TheUsersEditInTheNewFolderAndTheSyncedVersionAreBothKeptAsAConflict) {
    m_server = std::make_unique<testsrv::TestServer>(testsrv::ServerOptions());
    m_server->addAccount("alice", "secret");
    m_server->writeFile("/alice/f1.txt", "one");
    m_server->writeFile("/alice/f2.txt", "two");
    Orvane::Data::VariantRow row;
    row["syncfrequency"] = Orvane::Data::VariantField(1);
    row["skipdeleteapproval"] = Orvane::Data::VariantField(true);
    writeConfig(row);
    m_engine.reset(new FSAppRunner(m_dir.file("program"), dataFolder(), syncFolder(), "trace", false));
    m_engine->m_runMode = 3;
    RecordList settings = m_engine->getSettings();
    settings[0]->set("url", m_server->baseUrl());
    settings[0]->set("profile", "alice");
    settings[0]->set("password", "secret");
    settings[0]->set("loginmode", "0");
    m_engine->setSettings(settings);
    ASSERT_TRUE(m_engine->isRunning());
    ASSERT_TRUE(offlinejobtest::waitFor([&] {
        return Poco::File(sync("My Files/f1.txt")).exists() && Poco::File(sync("My Files/f2.txt")).exists() &&
               Poco::File(sync("My Files/" + std::string(FOLDER_MARKER_NAME))).exists();
    }));

    // The chosen folder holds an edit of f1.txt the sync never saw.
    const std::string moved = m_dir.file("elsewhere/Cloud");
    writeTextMakingFolders(moved + "/My Files/f1.txt", "the user's edit of one");
    const std::size_t deletesBefore = m_server->requestCount("/app/explorer/deletefile");
    ASSERT_TRUE(m_engine->changeSyncFolder(moved));

    // The pair is a conflict like any other: both stay here, the scan of
    // the new folder sends neither while the copy lies beside the file.
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return logged("Conflict Found: " + moved + "/My Files/f1.txt"); }));
    EXPECT_EQ("the user's edit of one", readText(moved + "/My Files/f1.txt"));
    const std::vector<std::string> copies = copiesOf(moved + "/My Files", "f1.txt");
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ("one", readText(moved + "/My Files/" + copies[0]));
    EXPECT_EQ("one", m_server->readFile("/alice/f1.txt"));
    EXPECT_EQ("two", readText(moved + "/My Files/f2.txt"));

    // Resolved by removing the copy: the user's edit goes up.
    ASSERT_EQ(0, ::unlink((moved + "/My Files/" + copies[0]).c_str()));
    ASSERT_TRUE(offlinejobtest::waitFor(
        [&] { return m_server->readFile("/alice/f1.txt") == "the user's edit of one"; }))
        << "the edit went up";
    EXPECT_EQ("the user's edit of one", readText(moved + "/My Files/f1.txt"));
    EXPECT_EQ("two", m_server->readFile("/alice/f2.txt"));
    EXPECT_EQ(deletesBefore, m_server->requestCount("/app/explorer/deletefile"));
    for (const std::string& notice : errorNotices())
        EXPECT_EQ(std::string::npos, notice.find("changing sync folder")) << notice;
}
