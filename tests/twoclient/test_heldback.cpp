// Two clients and a third party on the server, at the edges where a server
// change cannot simply replace the local file:
// - the same-size race: client a's user edits files while the server's
//   copies are replaced by others of the same size within the same second;
//   every file must end equal everywhere or with a conflict copy holding the
//   other side's bytes, never different without a copy;
// - one new server file that cannot be placed (its local folder has mode
//   0555, the client running as an ordinary user) holds back nothing else:
//   an unrelated new folder and file arrive, the folder is told once, and
//   the file follows once the folder can be written.
#include "TwoClientSupport.h"

#include <Poco/Timestamp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twoclient {
namespace {

class EdgeClients : public TwoClientFixture {
protected:
    // Sets a file's modification time.
    static void setTime(const std::string& path, const Poco::Timestamp& time) { Poco::File(path).setLastModified(time); }

    // Replaces a server file as a third party would, with the given time.
    void serverReplace(const std::string& relative, const std::string& content, const Poco::Timestamp& time) {
        const std::string path = server().storePath("/alice/" + relative);
        writeFile(path, content);
        setTime(path, time);
    }

    // The conflict copies of one file in a tree ("race/r00.txt" ->
    // "race/r00(Conflict_...).txt").
    static Tree copiesOf(const Tree& tree, const std::string& relative) {
        const std::string::size_type dot = relative.rfind('.');
        const std::string base = relative.substr(0, dot) + "(Conflict_";
        const std::string ext = relative.substr(dot);
        Tree out;
        for (const auto& kv : conflictCopies(tree)) {
            if (kv.first.compare(0, base.size(), base) == 0 && kv.first.size() > ext.size() &&
                kv.first.compare(kv.first.size() - ext.size(), ext.size(), ext) == 0)
                out.insert(kv);
        }
        return out;
    }
};

// 19 bytes: "r07 base version .." and the like.
std::string nineteen(const std::string& text) {
    std::string out = text;
    out.resize(19, '.');
    return out;
}

TEST_F(EdgeClients, SameSizeEditsWithinOneSecondEndEqualOrWithACopy) {
    const int count = 20;
    auto name = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "race2/r%02d.txt", i);
        return std::string(text);
    };
    for (int i = 0; i < count; ++i)
        model().write("/alice/" + name(i), nineteen(name(i).substr(6, 3) + " base version"));
    run(*a);
    run(*b);

    // a's user edits every file while a third party replaces the server's
    // copy with another of the same size, both within the same whole
    // second (a later one than the base versions were synced in).
    const Poco::Timestamp second = Poco::Timestamp::fromEpochTime(Poco::Timestamp().epochTime() + 2);
    for (int i = 0; i < count; ++i) {
        const std::string mine = nineteen(name(i).substr(6, 3) + " edited on a");
        const std::string theirs = nineteen(name(i).substr(6, 3) + " replaced by c");
        writeFile(a->path(name(i)), mine);
        setTime(a->path(name(i)), second + 100000 + 37000 * i);
        serverReplace(name(i), theirs, second + 150000 + 41000 * i);
    }
    model().reconcile(USER);

    run(*a);
    run(*b);
    run(*a);

    const Tree onServer = serverTree();
    const Tree onA = treeOf(a->myFiles());
    const Tree onB = treeOf(b->myFiles());
    int copies = 0;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(name(i));
        const std::string file = name(i);
        ASSERT_TRUE(onServer.count(file) && onA.count(file) && onB.count(file));
        for (const Tree* tree : {&onA, &onB}) {
            const std::string& here = tree->at(file);
            if (here == onServer.at(file))
                continue;
            // Different from the server: only beside a copy of the server's bytes.
            const Tree beside = copiesOf(*tree, file);
            EXPECT_EQ(1u, beside.size()) << "left different without a copy: " << here << " / " << onServer.at(file);
            if (!beside.empty()) {
                EXPECT_EQ(onServer.at(file), beside.begin()->second);
                ++copies;
            }
        }
        EXPECT_EQ(onB.at(file), onServer.at(file));
    }
    // Every edit of a met another: none was taken for the server's version.
    EXPECT_EQ(count, copies) << a->logTail();
    expectQuietRound();
}

// The user nobody's ids, or false when there is no such user.
bool nobodyIds(uid_t& uid, gid_t& gid) {
    const struct passwd* user = ::getpwnam("nobody");
    if (!user)
        return false;
    uid = user->pw_uid;
    gid = user->pw_gid;
    return true;
}

void chownTree(const std::string& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(0, ::lchown(path.c_str(), uid, gid)) << path << ": " << std::strerror(errno);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        for (Poco::DirectoryIterator it(path), end; it != end; ++it)
            chownTree(it->path(), uid, gid);
    }
}

TEST_F(EdgeClients, AFolderWithoutWritePermissionHoldsBackOnlyItsNewFile) {
    // Permissions bite only for an ordinary user: as root, client a runs as
    // nobody on folders that nobody owns.
    std::vector<std::string> extra;
    if (::geteuid() == 0) {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!nobodyIds(uid, gid))
            GTEST_SKIP() << "running as root and there is no user nobody to run the client as";
        Poco::File(a->dataDir()).createDirectories();
        Poco::File(m_dir->file("a/sync")).createDirectories();
        ASSERT_EQ(0, ::chmod(m_dir->path().c_str(), 0711));
        chownTree(m_dir->file("a"), uid, gid);
        extra = {"--as-user", "nobody"};
    }
    model().write("/alice/ro/old.txt", "old");
    run(*a, extra);
    ASSERT_EQ("old", readAll(a->path("ro/old.txt")));
    ASSERT_EQ(0, ::chmod(a->path("ro").c_str(), 0555));

    model().write("/alice/ro/new.txt", "cannot be placed yet");
    model().write("/alice/fresh/f.txt", "unrelated folder");
    model().write("/alice/z.txt", "unrelated file");

    // The unrelated items arrive though the held one waits; the folder is
    // told once, named, with its reason, and later passes that try the held
    // record again neither download it nor tell it again.
    a->start(url(), extra);
    auto told = [](const std::string& l) {
        return l.compare(0, 8, "event 4 ") == 0 && l.find("Downloads wait: ") != std::string::npos;
    };
    const int first = a->waitForLine(told);
    ASSERT_GE(first, 0) << a->output() << a->logTail();
    const std::string logPath = a->dataDir() + "/syncclient.log";
    const std::string retried = "Trying a held-back record again: ";
    auto idle = [](const std::string& l) { return l.compare(0, 5, "idle ") == 0; };
    // A pass after the held record was tried again has ended.
    int at = a->waitForLine(idle, static_cast<std::size_t>(first) + 1);
    for (int i = 0; at >= 0 && readAll(logPath).find(retried) == std::string::npos && i < 100; ++i)
        at = a->waitForLine(idle, static_cast<std::size_t>(at) + 1);
    ASSERT_GE(at, 0) << a->output() << a->logTail();
    ASSERT_NE(std::string::npos, readAll(logPath).find(retried)) << a->output() << a->logTail();
    ASSERT_GE(a->waitForLine(idle, static_cast<std::size_t>(at) + 1), 0) << a->output() << a->logTail();
    a->stop();
    EXPECT_EQ("unrelated folder", readAll(a->path("fresh/f.txt")));
    EXPECT_EQ("unrelated file", readAll(a->path("z.txt")));
    EXPECT_FALSE(Poco::File(a->path("ro/new.txt")).exists());
    EXPECT_FALSE(Poco::File(a->dataDir() + "/.cache/My Files/fresh/f.txt").exists());
    const std::vector<std::string> lines = a->lines();
    const std::string& notice = lines[static_cast<std::size_t>(first)];
    EXPECT_NE(std::string::npos, notice.find("/ro ")) << notice;
    EXPECT_NE(std::string::npos, notice.find("refuses writes")) << notice;
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), told)) << a->output();
    // Only that folder's new file was held back.
    EXPECT_NE(std::string::npos, readAll(logPath).find("Download HELD: the local folder refuses writes: "))
        << a->logTail();
    EXPECT_EQ(std::string::npos, readAll(logPath).find("refuses writes: My Files/fresh")) << a->logTail();
    EXPECT_EQ(std::string::npos, readAll(logPath).find("refuses writes: My Files/z.txt")) << a->logTail();

    // Once the folder can be written the file follows at the held record's
    // next try (after its pause, which the client's clock skips through)
    // and all is in step.
    ASSERT_EQ(0, ::chmod(a->path("ro").c_str(), 0755));
    a->start(url(), extra);
    const std::size_t startedAt = a->lines().size();
    at = a->waitForLine(idle, startedAt);
    for (int i = 0; at >= 0 && readAll(a->path("ro/new.txt")).empty() && i < 100; ++i)
        at = a->waitForLine(idle, static_cast<std::size_t>(at) + 1);
    ASSERT_GE(at, 0) << a->output() << a->logTail();
    a->stop();
    EXPECT_EQ("cannot be placed yet", readAll(a->path("ro/new.txt"))) << a->logTail();
    EXPECT_EQ(serverTree(), treeOf(a->myFiles()));
}

} // namespace
} // namespace twoclient
