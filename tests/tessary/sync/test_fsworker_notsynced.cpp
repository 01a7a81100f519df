// What the sync folder holds that is not synced for what it is, with the real
// worker (scan, server pass, local pass) against the test server: pipes,
// sockets and devices are never opened and hold up nothing; a link to the
// sync folder, to a folder inside it or to one that holds it is not
// followed, and no server change reaches through it; a hidden link to a
// folder elsewhere lets nothing of the server's through either; a server
// folder under the name of such a link, renamed or deleted there, leaves
// the link and what it leads to as they are.
#include "LocalPassTestSupport.h"

#include "FSBrowserDataStore.h"
#include "FileTestSupport.h"
#include "TempDir.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

// Opens of the watched items, seen through inotify (the watch itself opens
// nothing). Items that cannot be watched are left out.
class OpenWatch {
public:
    OpenWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool watch(const std::string& path) {
        return m_fd >= 0 && ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY) >= 0;
    }
    // Events read so far.
    std::size_t events() {
        alignas(struct inotify_event) char buffer[4096];
        std::size_t count = 0;
        for (;;) {
            const ssize_t length = m_fd >= 0 ? ::read(m_fd, buffer, sizeof buffer) : -1;
            if (length <= 0)
                return count;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                ++count;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
};

// Where a link leads, as written.
std::string linkText(const std::string& path) {
    char text[4096];
    const ssize_t n = ::readlink(path.c_str(), text, sizeof text - 1);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// The path with every link resolved.
std::string realPathOf(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    const std::string out(resolved);
    std::free(resolved);
    return out;
}

// Temporary folders made while it lives are made in the given folder.
class TempFoldersIn {
public:
    explicit TempFoldersIn(const std::string& folder) {
        const char* was = std::getenv("TMPDIR");
        m_had = was != nullptr;
        if (was)
            m_was = was;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TempFoldersIn() {
        if (m_had)
            ::setenv("TMPDIR", m_was.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TempFoldersIn(const TempFoldersIn&) = delete;
    TempFoldersIn& operator=(const TempFoldersIn&) = delete;

private:
    bool m_had = false;
    std::string m_was;
};

class NotSynced : public sendtest::LocalPassFixture {
protected:
    bool onServer(const std::string& path) { return Poco::File(server().storePath(path)).exists(); }

    // Skipped-files entries whose message holds text.
    std::vector<std::string> skippedNaming(const std::string& text) {
        std::vector<std::string> out;
        for (const FSActivityPtr& entry : entriesOfType(FSActivity::TYPE_SKIPPED)) {
            if (entry->getMessage().find(text) != std::string::npos)
                out.push_back(entry->getMessage());
        }
        return out;
    }
    std::size_t errorsHolding(const std::string& text) {
        std::size_t n = 0;
        for (const FSActivityPtr& entry : errors())
            n += entry->getMessage().find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

// A pipe, a socket and a device beside a new file: the file goes up in the
// first cycle, each of the three gets one skipped-files entry, none is
// opened, read or sent, and nothing fails for them.
TEST_F(NotSynced, PipesSocketsAndDevicesAreSkippedAndHoldUpNothing) {
    auto worker = makeSender();
    const std::string fifo = local("aaa-fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0666));
    // Held open for writing by the test, so that a reader's open would not
    // block but show as an open.
    const int fifoWriter = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, fifoWriter);
    {
        // A socket bound by its name relative to the folder: an absolute
        // path may be longer than a socket address holds.
        filetest::WorkingDirectory in(local(""));
        const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_LE(0, sock);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "aaa-socket");
        ASSERT_EQ(0, ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ::close(sock);
    }
    // A device: a node of its own where this process may make one (root),
    // else a link to /dev/null, which is a link to no file or folder.
    const std::string device = local("aaa-device");
    const bool ownNode = ::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    if (!ownNode) {
        ASSERT_EQ(0, ::symlink("/dev/null", device.c_str()));
    }
    OpenWatch opens;
    ASSERT_TRUE(opens.watch(fifo));
    if (ownNode) {
        ASSERT_TRUE(opens.watch(device));
    }
    writeText(local("new.txt"), "fresh");

    cycle(*worker);

    EXPECT_EQ("fresh", server().readFile("/alice/new.txt"));
    for (const char* name : {"aaa-fifo", "aaa-socket", "aaa-device"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(onServer(std::string("/alice/") + name));
        EXPECT_EQ(1u, skippedNaming(local(name) + " is no regular file or folder").size());
    }
    EXPECT_EQ(0u, errorsHolding("50029"));
    EXPECT_EQ(0u, opens.events());
    EXPECT_TRUE(worker->sendList().empty());

    // Another cycle sends nothing and reports each once again (the entries of
    // a scan replace those of the one before).
    const std::size_t uploadsBefore = uploads();
    cycle(*worker);
    EXPECT_EQ(uploadsBefore, uploads());
    EXPECT_EQ(1u, skippedNaming(fifo + " is no regular file or folder").size());
    EXPECT_EQ(0u, errorsHolding("50029"));
    EXPECT_EQ(0u, opens.events());
    ::close(fifoWriter);
}

// A link to "My Files" itself, to the sync folder, to the folder above it
// and to "/": nothing behind it goes up, one skipped-files entry names the
// link and its target, a server file under the link's name is not written
// here, and a server delete under its name removes nothing here nor, after
// the next cycle, on the server.
TEST_F(NotSynced, LinksToTheSyncFolderOrAboveItAreNotFollowed) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& syncRoot)> target;
    };
    const Case cases[] = {
        {"My Files", [](const std::string& root) { return root + "/My Files"; }},
        {"the sync folder", [](const std::string& root) { return root; }},
        {"the folder above the sync folder", [](const std::string& root) { return Poco::Path(root).parent().toString(); }},
        {"the root folder", [](const std::string&) { return std::string("/"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        {
            auto worker = makeSender();
            writeText(local("hello.txt"), "hello");
            cycle(*worker);
            ASSERT_EQ("hello", server().readFile("/alice/hello.txt"));

            std::string target = c.target(m_syncDir->path());
            while (target.size() > 1 && target.back() == '/')
                target.pop_back();
            ASSERT_EQ(0, ::symlink(target.c_str(), local("loop").c_str()));
            const std::string resolved = realPathOf(target);
            const std::size_t uploadsBefore = uploads();
            cycle(*worker);
            EXPECT_EQ(uploadsBefore, uploads());
            EXPECT_FALSE(onServer("/alice/loop"));
            EXPECT_EQ(1u, skippedNaming(local("loop") + " is a link to " + resolved).size());

            // The server gets a folder under the link's name, from elsewhere.
            // The same content as the local hello.txt, as if it had been
            // sent up through the link.
            model().write("/alice/loop/hello.txt", "hello");
            model().write("/alice/loop/planted-here.txt", "planted");
            cycle(*worker);
            EXPECT_EQ("hello", contentOf(local("hello.txt")));
            EXPECT_FALSE(exists(resolved + "/planted-here.txt"));
            if (exists(resolved + "/planted-here.txt")) // behind "/" it would land in the root folder
                Poco::File(resolved + "/planted-here.txt").remove();
            EXPECT_EQ("hello", server().readFile("/alice/hello.txt"));
            EXPECT_EQ(2u, skippedNaming("it lies behind the link My Files/loop").size());

            model().remove("/alice/loop/hello.txt");
            cycle(*worker);
            EXPECT_EQ(1u, skippedNaming("Skipped the server item /alice/loop/hello.txt: it lies behind the link "
                                        "My Files/loop").size());
            cycle(*worker);
            ASSERT_TRUE(exists(local("hello.txt")));
            EXPECT_EQ("hello", contentOf(local("hello.txt")));
            EXPECT_TRUE(onServer("/alice/hello.txt"));
            EXPECT_EQ(0u, deletes());
            ASSERT_EQ(0, ::unlink(local("loop").c_str()));
        }
        TearDown();
    }
}

// A hidden link to a folder outside: the scan never syncs it, and neither a
// server folder under its name nor a record the server makes up for a file
// below it writes anything into the folder behind it.
TEST_F(NotSynced, NothingOfTheServersGoesThroughAHiddenLink) {
    auto worker = makeSender();
    testsrv::TempDir outside("hlout");
    writeText(outside.path() + "/own.txt", "mine");
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), local(".hl").c_str()));
    cycle(*worker);
    EXPECT_FALSE(onServer("/alice/.hl"));

    model().write("/alice/.hl/legit.txt", "server");
    ASSERT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(std::vector<std::string>{"own.txt"}, passtest::entriesOf(outside.path()));
    EXPECT_EQ(1u, skippedNaming("Skipped the server item /alice/.hl/legit.txt").size());

    // A made-up record of a file below the link, in a delta of its own.
    server().writeFile("/alice/.hl/planted.txt", "abc");
    const std::string status = storedStatus("/alice");
    scriptDeltas();
    testsrv::Fields planted = passtest::deltaRecord(passtest::uuidOf(7), "planted.txt", "901");
    for (auto& field : planted) {
        if (field.first == "parent")
            field.second = "/alice/.hl";
        else if (field.first == "fullpath")
            field.second = "/alice/.hl/planted.txt";
    }
    const std::string next = testsrv::SyncModel::PEER + ",901;";
    testsrv::Fields meta = passtest::deltaMeta("1", next, next);
    for (auto& field : meta) {
        if (field.first == "localstatus")
            field.second = status;
    }
    m_script->add(passtest::deltaXml({planted}, meta));
    ASSERT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(std::vector<std::string>{"own.txt"}, passtest::entriesOf(outside.path()));
    EXPECT_EQ(1u, skippedNaming("Skipped the server item /alice/.hl/planted.txt").size());
    EXPECT_EQ(next, storedStatus("/alice"));
    EXPECT_EQ("mine", contentOf(outside.path() + "/own.txt"));
}

// A link the scan does not follow and a server folder of the same name:
// the folder is never recorded against the link, and when the server renames
// or deletes it the link keeps its name and target, nothing is written,
// read or removed behind it (no partial copy either), nothing of it goes up,
// and the renamed folder comes down as an ordinary folder of its own.
TEST_F(NotSynced, AServerRenameOrDeleteUnderALinksNameLeavesTheLinkAlone) {
    struct Kind {
        const char* name;   // the link's name in "My Files"
        const char* what;
        // The link's target as written, made by the case (a folder holding
        // the user's files, or none for a loop).
        std::function<std::string(const std::string& syncRoot, const std::string& outside)> target;
        // What is looked at behind the link: "all" its whole listing, "probe"
        // only that the server's file is not there (a folder others write
        // to, or one the renamed folder arrives in), "" nothing (a loop).
        const char* watched;
    };
    const Kind kinds[] = {
        {".hv", "a hidden link to a folder outside",
         [](const std::string&, const std::string& outside) { return outside; }, "all"},
        {"L_up", "a link to the folder holding the sync folder",
         [](const std::string& root, const std::string&) { return Poco::Path(root).parent().toString(); }, "probe"},
        {"L_root", "a link to the sync folder", [](const std::string& root, const std::string&) { return root; },
         "all"},
        {"L_self", "a link to its own folder", [](const std::string&, const std::string&) { return std::string("."); },
         "probe"},
        {"L_loop", "a link that leads round in a loop",
         [](const std::string&, const std::string&) { return std::string("L_loop"); }, ""},
    };
    for (const Kind& kind : kinds) {
        for (const bool rename : {true, false}) {
            SCOPED_TRACE(std::string(kind.what) + (rename ? ", renamed on the server" : ", deleted on the server"));
            // The case's folders are made in a folder of its own, so that the
            // folder holding the sync folder (where "L_up" leads) is the
            // case's and goes with it, whatever the case ends with.
            testsrv::TempDir home("notsynced");
            {
                const TempFoldersIn in(home.path());
                SetUp();
            }
            {
                auto worker = makeSender();
                testsrv::TempDir outside("lnkout");
                writeText(outside.path() + "/hv.txt", "mine");
                writeText(outside.path() + "/keep.txt", "keep");
                std::string target = kind.target(m_syncDir->path(), outside.path());
                while (target.size() > 1 && target.back() == '/')
                    target.pop_back();
                const std::string name = kind.name;
                const std::string link = local(name);
                const std::string renamed = (name[0] == '.' ? name.substr(1) : name) + "_ren";
                // Links that lead out are gone before the folders are removed,
                // whatever the case ends with.
                struct LinksGone {
                    std::vector<std::string> paths;
                    ~LinksGone() {
                        for (const std::string& path : paths) {
                            struct stat st;
                            if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                                ::unlink(path.c_str());
                        }
                    }
                } linksGone{{link, local(renamed)}};
                ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
                // The folder the link leads to, as this process finds it.
                const std::string behind = std::string(kind.watched).empty() ? std::string() : realPathOf(link);
                const std::string probe = "probe_" + name.substr(name[0] == '.' ? 1 : 0) + ".txt";
                const bool all = std::string(kind.watched) == "all";
                const std::vector<std::string> before = all ? passtest::entriesOf(behind) : std::vector<std::string>();
                cycle(*worker);
                const std::size_t uploadsBefore = uploads();
                const std::size_t deletesBefore = deletes();

                model().write("/alice/" + name + "/" + probe, "server");
                cycle(*worker);
                ASSERT_FALSE(onServer("/alice/" + name + "/hv.txt"));
                EXPECT_EQ(1u, skippedNaming("Skipped the server item /alice/" + name + ": here My Files/" + name +
                                            " is a link, which is not synced")
                                  .size());

                if (rename)
                    model().rename("/alice/" + name, "/alice/" + renamed);
                else
                    model().remove("/alice/" + name);
                cycle(*worker);
                // The server's change under the link's name is one skipped item.
                EXPECT_EQ(1u, skippedNaming("Skipped the server item /alice/" + name + ": here My Files/" + name +
                                            " is a link, which is not synced")
                                  .size());
                // A further cycle brings nothing of the link back up either.
                cycle(*worker);

                // The link as the user made it, and what it leads to as it was.
                EXPECT_EQ(target, linkText(link));
                if (!behind.empty()) {
                    if (all) {
                        EXPECT_EQ(before, passtest::entriesOf(behind));
                    }
                    EXPECT_FALSE(exists(behind + "/" + probe));
                    EXPECT_FALSE(exists(behind + "/" + probe + ".tmp.part"));
                }
                EXPECT_EQ("mine", contentOf(outside.path() + "/hv.txt"));
                EXPECT_EQ("keep", contentOf(outside.path() + "/keep.txt"));
                // Nothing of it went up, nothing was deleted on the server.
                EXPECT_EQ(uploadsBefore, uploads());
                EXPECT_EQ(deletesBefore, deletes());
                EXPECT_FALSE(onServer("/alice/" + renamed + "/hv.txt"));
                EXPECT_FALSE(onServer("/alice/" + renamed + "/keep.txt"));
                if (rename) {
                    // A new ordinary folder under the new name.
                    struct stat st;
                    ASSERT_EQ(0, ::lstat(local(renamed).c_str(), &st));
                    EXPECT_TRUE(S_ISDIR(st.st_mode));
                    EXPECT_EQ(std::vector<std::string>{probe}, passtest::entriesOf(local(renamed)));
                    EXPECT_EQ("server", contentOf(local(renamed + "/" + probe)));
                    EXPECT_TRUE(onServer("/alice/" + renamed + "/" + probe));
                } else {
                    EXPECT_FALSE(onServer("/alice/" + name));
                }
            }
            TearDown();
            m_db.reset();
            m_syncDir.reset();
            m_dataDir.reset();
        }
    }
}

// A link the scan does not follow, made at a new server folder's place after
// its file was downloaded and before the pass places it: the folder and its
// file wait without an error entry (the user's link is no failure), nothing
// is made or written at the link or behind it, and once the user takes the
// link away the folder and its file arrive.
TEST_F(NotSynced, ALinkMadeBetweenTheDownloadAndTheApplyStepHoldsBackQuietly) {
    struct Kind {
        const char* what;
        const char* target; // below "My Files"
    };
    const Kind kinds[] = {
        {"a link to the sync folder", ""},
        {"a link that leads nowhere", "nowhere"},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        SetUp();
        {
            auto worker = makeSender();
            const std::string link = local("dir");
            std::string target = local(kind.target);
            while (target.size() > 1 && target.back() == '/')
                target.pop_back();
            model().write("/alice/dir/f.txt", "server");
            const testsrv::Handler download = server().handlerFor("/core/downloadfile");
            std::atomic<int> made{0};
            server().route("/core/downloadfile", [&, download](testsrv::TestServer& s, const testsrv::Request& request,
                                                                testsrv::Response& response) {
                // The download is served; the link comes before the apply step.
                download(s, request, response);
                if (made++ == 0)
                    ::symlink(target.c_str(), link.c_str());
            });
            cycle(*worker);
            server().route("/core/downloadfile", download);
            ASSERT_GE(made.load(), 1);

            std::vector<std::string> errorTexts;
            for (const FSActivityPtr& entry : errors())
                errorTexts.push_back(entry->getMessage());
            EXPECT_EQ(std::vector<std::string>{}, errorTexts);
            EXPECT_EQ(target, linkText(link));
            EXPECT_FALSE(exists(local("f.txt")));
            EXPECT_FALSE(exists(local("f.txt.tmp.part")));
            EXPECT_FALSE(exists(local("nowhere")));

            // The user takes the link away: the folder and its file arrive.
            ASSERT_EQ(0, ::unlink(link.c_str()));
            cycle(*worker);
            cycle(*worker);
            EXPECT_EQ("server", exists(local("dir/f.txt")) ? contentOf(local("dir/f.txt")) : std::string("(none)"));
        }
        TearDown();
    }
}


// The folder maker, called on its own: at a link the scan does not follow,
// or behind one, it makes nothing and takes the link for no folder; each
// refusal is one error entry naming the link.
TEST_F(NotSynced, TheFolderMakerMakesNothingAtOrBehindALinkThatIsNotSynced) {
    auto worker = makeSender();
    testsrv::TempDir outside("lnkout");
    struct Case {
        const char* link;   // below "My Files"
        std::string target; // as written
        const char* asked;  // the folder asked for, below "My Files"
        std::string behind; // where the asked folder would land through the link
    };
    const Case cases[] = {
        {"L_root", local(""), "L_root", ""},
        {"L_root2", local(""), "L_root2/sub", local("sub")},
        {".hv", outside.path(), ".hv", ""},
        {".hv2", outside.path(), ".hv2/sub", outside.path() + "/sub"},
        {"L_none", local("nowhere"), "L_none", local("nowhere")},
        {"L_none2", local("nowhere"), "L_none2/sub", local("nowhere")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const std::string link = local(c.link);
        ASSERT_EQ(0, ::symlink(c.target.c_str(), link.c_str()));
        EXPECT_FALSE(worker->createFilePathIfNeeded(local(c.asked)));
        EXPECT_EQ(1u, errorsHolding("the link " + link + " is in the way, which is not synced"));
        if (!c.behind.empty()) {
            EXPECT_FALSE(exists(c.behind));
        }
        EXPECT_EQ(c.target, linkText(link));
        ASSERT_EQ(0, ::unlink(link.c_str()));
    }
}

// The two writes of a file beside its place, each reached alone by a direct
// call (every check before them lets the case through): the re-download of
// a read-only file the user deleted, and the copy of a fetched file into
// place when it cannot be moved there. Where the partial copy's name is the
// user's link to a file elsewhere (one the scan would follow), nothing is
// written through the link: the file it leads to keeps its bytes, and the
// link does not take the file's place.
TEST_F(NotSynced, APartialCopyIsNeverWrittenThroughALinkAtItsName) {
    auto worker = makeSender();
    testsrv::TempDir outside("lnkout");
    auto record = [](const std::string& name) {
        return std::make_shared<FSSyncRecord>(Poco::UUID(), 1, name, "/alice", "/alice/" + name, 3, 0, "", "", name,
                                              "", "My Files", "My Files/" + name);
    };
    const std::string theirs = outside.path() + "/theirs.txt";
    writeText(theirs, "theirs");

    {
        SCOPED_TRACE("the re-download of a deleted read-only file");
        model().write("/alice/ro.txt", "server");
        const std::string link = local("ro.txt.tmp.part");
        ASSERT_EQ(0, ::symlink(theirs.c_str(), link.c_str()));
        ::FSBrowserDataStore store;
        ASSERT_NE(-2, store.init(settings));
        FSSyncRecordPtr deleted = record("ro.txt");
        EXPECT_FALSE(worker->doHandleDeleted(&store, deleted));
        EXPECT_EQ("theirs", contentOf(theirs));
        EXPECT_EQ("", linkText(local("ro.txt")));
        ::unlink(link.c_str());
    }
    {
        SCOPED_TRACE("the copy of a fetched file into place");
        // A folder at the file's place: the fetched file cannot be moved
        // there, and the copy beside it is tried.
        Poco::File(local("cp.txt")).createDirectories();
        writeText(worker->stagingRoot() + "/My Files/cp.txt", "staged");
        const std::string link = local("cp.txt.tmp.part");
        ASSERT_EQ(0, ::symlink(theirs.c_str(), link.c_str()));
        FSSyncRecordPtr fetched = record("cp.txt");
        EXPECT_FALSE(worker->copyToFile(fetched, local("cp.txt"), false));
        EXPECT_EQ("theirs", contentOf(theirs));
        EXPECT_TRUE(Poco::File(local("cp.txt")).isDirectory());
        ::unlink(link.c_str());
    }
}

} // namespace
