// A folder deleted in the server's store while it holds files this client
// never synced, against the test server with the real worker's cycles: each
// such file is the user's only copy and stays with its bytes, whatever its
// name, whether the client ran or was stopped when they were made; the
// synced files and what the engine or the system makes again go; the folder
// stays here and is not made again on the server while it holds nothing the
// scan uploads.
#include "LocalPassTestSupport.h"

#include "BreakingListing.h"
#include "FileTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

// Never synced: conflict copies of every kind, "~" and "." names, ".tmp"
// names, names the scan refuses, a skipped extension ("bak").
const std::map<std::string, std::string> NEVER_SYNCED = {
    {"keep.tmp", "keep tmp"},
    {"plan.tmp.txt", "plan"},
    {"data.tmp.csv", "1,2,3"},
    {"mini.db", "mini"},
    {"userprofile.db", "profile"},
    {"rootlist.xml", "<root/>"},
    {"notes.lnk.txt", "notes"},
    {"My(Conflict_note).txt", "my note"},
    {"s(Conflict_2024-01-02 03-04-05).txt", "their version"},
    {"s(Conflict_Read-Only_2024-01-02 03-04-05).txt", "my read-only version"},
    {"~draft.txt", "draft"},
    {".env", "SECRET=1"},
    {"old.bak", "skipped extension"},
    {"sub/cache.tmp", "sub cache"},
};

// Made again by the engine or the system when needed.
const std::map<std::string, std::string> REMAKEABLE = {
    {"Thumbs.db", "thumbs"},
    {"sub/desktop.ini", "ini"},
    {".DS_Store", "ds"},
    {"sync.ico", "ico"},
    {"big.iso.tmp.part", "part"},
};

class KeptFolder : public sendtest::LocalPassFixture {
protected:
    const RecordMap::Map SETTINGS = {{"uploadrestrictions", "bak"}};

    static void writeAll(const std::map<std::string, std::string>& files, const std::string& folder,
                         const std::function<std::string(const std::string&)>& at) {
        for (const auto& file : files)
            writeText(at(folder + "/" + file.first), file.second);
    }

    // After the delete: every never-synced file is here with its bytes, the
    // synced and remade ones are gone, and the folder's one entry says it
    // stays here only.
    void expectKeptHere() {
        for (const auto& file : NEVER_SYNCED)
            EXPECT_EQ(file.second, exists(local("proj/" + file.first)) ? contentOf(local("proj/" + file.first))
                                                                       : std::string("<gone>"))
                << file.first;
        for (const auto& file : REMAKEABLE)
            EXPECT_FALSE(exists(local("proj/" + file.first))) << file.first;
        EXPECT_FALSE(exists(local("proj/s.txt")));
        EXPECT_FALSE(exists(local("proj/sub/t.txt")));
        const std::vector<std::string> kept = keptEntries();
        ASSERT_EQ(1u, kept.size());
        EXPECT_NE(std::string::npos, kept[0].find("here only")) << kept[0];
        EXPECT_NE(std::string::npos, kept[0].find("it is not made again on the server")) << kept[0];
    }

    // expectKeptHere, and over three whole cycles the folder does not come
    // back on the server.
    void expectKeptHereOnly(sendtest::SendWorker& worker) {
        expectKeptHere();
        for (int pass = 1; pass <= 3; ++pass) {
            // Another local change each time, so that every cycle has
            // something to send.
            writeText(local("other.txt"), "other " + std::to_string(pass));
            cycle(worker);
            EXPECT_FALSE(server().exists("/alice/proj")) << "cycle " << pass;
            EXPECT_EQ("other " + std::to_string(pass), server().readFile("/alice/other.txt"));
        }
        for (const auto& file : NEVER_SYNCED)
            EXPECT_TRUE(exists(local("proj/" + file.first))) << file.first;
        EXPECT_EQ(1u, keptEntries().size());
    }
};

TEST_F(KeptFolder, NeverSyncedFilesStayWhenTheClientRunsThroughTheDelete) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender(SETTINGS);
    syncServerFiles(*worker, {"proj/s.txt", "proj/sub/t.txt"});
    writeAll(NEVER_SYNCED, "proj", [this](const std::string& p) { return local(p); });
    writeAll(REMAKEABLE, "proj", [this](const std::string& p) { return local(p); });
    // The client has seen them: a scan and its cycle pass them over.
    cycle(*worker);
    ASSERT_FALSE(server().exists("/alice/proj/keep.tmp"));
    model().remove("/alice/proj");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    expectKeptHereOnly(*worker);
}

TEST_F(KeptFolder, NeverSyncedFilesStayWhenTheClientWasStopped) {
    {
        std::unique_ptr<sendtest::SendWorker> worker = makeSender(SETTINGS);
        syncServerFiles(*worker, {"proj/s.txt", "proj/sub/t.txt"});
    }
    // Made while no client ran; the store deletes the folder meanwhile.
    writeAll(NEVER_SYNCED, "proj", [this](const std::string& p) { return local(p); });
    writeAll(REMAKEABLE, "proj", [this](const std::string& p) { return local(p); });
    model().remove("/alice/proj");
    // The started client's first server pass applies the delete.
    std::unique_ptr<sendtest::SendWorker> worker = makeSender(SETTINGS);
    expectKeptHereOnly(*worker);
}

// A "skipregex" that cannot be read stops the scan, not the server's
// delete: the other rules still judge the folder, so every never-synced file
// stays with its bytes and only the synced and remade ones go.
TEST_F(KeptFolder, AnUnreadableSkipExpressionStillKeepsEveryNeverSyncedFile) {
    std::unique_ptr<sendtest::SendWorker> worker =
        makeSender({{"uploadrestrictions", "bak"}, {"skipregex", "(unclosed"}});
    syncServerFiles(*worker, {"proj/s.txt", "proj/sub/t.txt"});
    writeAll(NEVER_SYNCED, "proj", [this](const std::string& p) { return local(p); });
    writeAll(REMAKEABLE, "proj", [this](const std::string& p) { return local(p); });
    model().remove("/alice/proj");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    expectKeptHere();
}

// Files the settings let sync ("allowedfilelist") and a name that merely
// ends like a system file are ordinary never-synced files: they stay, and
// the scan sends them up with the folder.
TEST_F(KeptFolder, FilesTheSettingsLetSyncStayAndGoUp) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender({{"allowedfilelist", "lnk|ini"}});
    syncServerFiles(*worker, {"proj/s.txt"});
    writeText(local("proj/short.lnk"), "shortcut");
    writeText(local("proj/desktop.ini"), "[view]");
    writeText(local("proj/async.ico"), "icon");
    model().remove("/alice/proj");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    EXPECT_FALSE(exists(local("proj/s.txt")));
    EXPECT_EQ("shortcut", contentOf(local("proj/short.lnk")));
    EXPECT_EQ("[view]", contentOf(local("proj/desktop.ini")));
    EXPECT_EQ("icon", contentOf(local("proj/async.ico")));

    cycle(*worker);
    EXPECT_EQ("shortcut", server().readFile("/alice/proj/short.lnk"));
    EXPECT_EQ("[view]", server().readFile("/alice/proj/desktop.ini"));
    EXPECT_EQ("icon", server().readFile("/alice/proj/async.ico"));
}

// A folder kept only for names the walk rejects (a "~" file, a "~" folder,
// a name ending in a blank) holds no entry the scan sees: it is not taken
// for an empty folder the user made and stays off the server over three
// whole scans.
TEST_F(KeptFolder, AFolderKeptOnlyForNamesTheWalkRejectsStaysOffTheServer) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    syncServerFiles(*worker, {"k1/s.txt", "k2/s.txt", "k3/s.txt", "k4/sub/s.txt"});
    writeText(local("k1/~draft.txt"), "draft");
    writeText(local("k2/~tilde/inner.txt"), "inner");
    writeText(local("k3/trailing blank.txt "), "blank");
    writeText(local("k4/sub/~draft.txt"), "deep draft");
    for (const char* folder : {"/alice/k1", "/alice/k2", "/alice/k3", "/alice/k4"})
        model().remove(folder);
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    EXPECT_EQ(4u, keptEntries().size());
    for (const std::string& kept : keptEntries())
        EXPECT_NE(std::string::npos, kept.find("it is not made again on the server")) << kept;

    for (int pass = 1; pass <= 3; ++pass) {
        writeText(local("other.txt"), "other " + std::to_string(pass));
        cycle(*worker);
        for (const char* folder : {"/alice/k1", "/alice/k2", "/alice/k3", "/alice/k4"})
            EXPECT_FALSE(server().exists(folder)) << folder << " cycle " << pass;
        ASSERT_EQ("other " + std::to_string(pass), server().readFile("/alice/other.txt"));
    }
    EXPECT_EQ("draft", contentOf(local("k1/~draft.txt")));
    EXPECT_EQ("inner", contentOf(local("k2/~tilde/inner.txt")));
    EXPECT_EQ("blank", contentOf(local("k3/trailing blank.txt ")));
    EXPECT_EQ("deep draft", contentOf(local("k4/sub/~draft.txt")));

    // An empty folder the user makes beside them is the user's: it goes up.
    Poco::File(local("k5")).createDirectories();
    cycle(*worker);
    EXPECT_TRUE(server().exists("/alice/k5"));
    EXPECT_FALSE(server().exists("/alice/k1"));
}

// A folder kept only for what the scan never opens or enters (a pipe, a
// socket, a link it does not follow) lists no entry the scan sends, and a
// folder whose listing breaks off lists none at all: neither is taken for
// an empty folder the user made, and each stays off the server over three
// whole scans.
TEST_F(KeptFolder, AFolderKeptOnlyForSpecialItemsOrNotWhollyListedStaysOffTheServer) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    syncServerFiles(*worker, {"pipe/s.txt", "socket/s.txt", "link/s.txt", "unlisted/s.txt"});
    for (const char* folder : {"pipe", "link", "unlisted"})
        ASSERT_EQ(0, ::mkfifo(local(std::string(folder) + "/fifo").c_str(), 0666)) << folder;
    {
        // Bound by its name relative to the folder: an absolute path may be
        // longer than a socket address holds.
        filetest::WorkingDirectory in(local("socket"));
        const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_LE(0, sock);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "sock");
        ASSERT_EQ(0, ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ::close(sock);
    }
    for (const char* folder : {"/alice/pipe", "/alice/socket", "/alice/link", "/alice/unlisted"})
        model().remove(folder);
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    EXPECT_EQ(4u, keptEntries().size());
    for (const std::string& kept : keptEntries())
        EXPECT_NE(std::string::npos, kept.find("it is not made again on the server")) << kept;
    // The pipe of "link" makes way for a link to the sync folder, which the
    // scan does not follow; the listings of "unlisted" break off at once.
    ASSERT_EQ(0, ::unlink(local("link/fifo").c_str()));
    ASSERT_EQ(0, ::symlink(m_syncDir->path().c_str(), local("link/up").c_str()));
    listingtest::BreakingListing broken(local("unlisted"), 0, 0);

    for (int pass = 1; pass <= 3; ++pass) {
        writeText(local("other.txt"), "other " + std::to_string(pass));
        cycle(*worker);
        for (const char* folder : {"/alice/pipe", "/alice/socket", "/alice/link", "/alice/unlisted"})
            EXPECT_FALSE(server().exists(folder)) << folder << " cycle " << pass;
        ASSERT_EQ("other " + std::to_string(pass), server().readFile("/alice/other.txt"));
    }
    EXPECT_LE(3, broken.failures());
    struct stat st;
    EXPECT_TRUE(::lstat(local("pipe/fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(::lstat(local("socket/sock").c_str(), &st) == 0 && S_ISSOCK(st.st_mode));
    EXPECT_TRUE(::lstat(local("link/up").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_TRUE(::lstat(local("unlisted/fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

} // namespace
