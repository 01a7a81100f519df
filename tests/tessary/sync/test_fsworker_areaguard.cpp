// Every kind of sync folder is guarded alike, and two server folders never
// share one local folder. The real worker against the test server, with a
// real "syncclient.db" and real folders; alice syncs her own files, a share
// of bob's, a team folder and a network folder, and the server's deletes
// are counted.
#include "LocalPassTestSupport.h"

#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "FSUtil.h"
#include "TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <stdio.h>

using namespace Orvane::Sync;

namespace {

struct Area {
    const char* name;
    const char* server; // the server sync folder
    const char* local;  // its local folder, relative to the sync root
};

const Area AREAS[] = {
    {"My Files", "/alice", "My Files"},
    {"a share", "/SHARED/bob/proj", "Shared with Me/bob/proj"},
    {"a team folder", "/SHARED/teamacct/tf", "Team Folders/tf"},
    {"a network folder", "/EXTERNAL/net", "Network/net"},
};

// The files of each area, below its server folder.
const std::map<std::string, std::string> FILES = {{"one.txt", "one"}, {"two.txt", "two"}, {"sub/three.txt", "three"}};

enum class Change { ReplacedByAnEmptyFolder, MovedAway, ReplacedByACopyLackingAFile };

const char* nameOf(Change change) {
    switch (change) {
    case Change::ReplacedByAnEmptyFolder:
        return "replaced by an empty folder";
    case Change::MovedAway:
        return "moved away";
    case Change::ReplacedByACopyLackingAFile:
        return "replaced by a copy lacking a file";
    }
    return "";
}

std::string precomposed(const std::string& base) { return base + "\xC3\xA9"; }  // "e" with acute, one code point
std::string decomposed(const std::string& base) { return base + "e\xCC\x81"; } // "e" then the combining acute

class AreaGuard : public sendtest::LocalPassFixture {
protected:
    void SetUp() override {
        LocalPassFixture::SetUp();
        // A delete the worker wrongly sends reaches the server at once.
        set("skipdeleteapproval", "1");
        set("teamfoldername", "Team Folders");
        set("teamfolderaccount", "teamacct");
    }

    std::unique_ptr<sendtest::SendWorker> startWorker() {
        auto worker =
            std::make_unique<sendtest::SendWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network", "Team Folders", "teamacct");
        EXPECT_TRUE(worker->signIn());
        worker->beginRun();
        EXPECT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        return worker;
    }

    std::string at(const std::string& relative) const { return m_syncDir->path() + "/" + relative; }

    // The notices so far that begin with prefix and name part.
    static std::size_t noticesSaying(const char* prefix, const std::string& part) {
        std::size_t n = 0;
        for (const testfe::PostedEvent& e : workertest::eventsOfType(SHOW_NOTIFICATION))
            n += e.text.rfind(prefix, 0) == 0 && e.text.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    static std::size_t noticesOf(const char* prefix) { return noticesSaying(prefix, ""); }
    static std::string allNotices() {
        std::string out;
        for (const testfe::PostedEvent& e : workertest::eventsOfType(SHOW_NOTIFICATION))
            out += e.text + "\n";
        return out;
    }
};

class AreaGuardTable : public AreaGuard, public ::testing::WithParamInterface<std::tuple<int, Change>> {};

// Each area synced and marked, then its folder moved away, replaced by an
// empty folder or by a copy lacking a file while the worker runs: no delete
// reaches the server, and one line tells of it (held, or taken up as a copy
// that gets back what it lacks).
TEST_P(AreaGuardTable, AFolderNotTheSyncedOneDeletesNothing) {
    const Area& area = AREAS[std::get<0>(GetParam())];
    const Change change = std::get<1>(GetParam());
    model().addSyncFolder(USER, {"/SHARED/bob/proj", false, "", false});
    model().addSyncFolder(USER, {"/SHARED/teamacct/tf", true, "teamacct", false});
    model().addSyncFolder(USER, {"/EXTERNAL/net", false, "", false});
    for (const Area& each : AREAS) {
        for (const auto& file : FILES)
            model().write(std::string(each.server) + "/" + file.first, file.second);
    }
    // The network folder's items may be written by alice: the worker asks
    // before it downloads from a network folder.
    model().with([](testsrv::SyncKnobs& k) {
        for (const char* path : {"/EXTERNAL/net", "/EXTERNAL/net/one.txt", "/EXTERNAL/net/two.txt",
                                 "/EXTERNAL/net/sub", "/EXTERNAL/net/sub/three.txt"})
            k.access[path] = testsrv::SyncKnobs::Access();
    });
    std::unique_ptr<sendtest::SendWorker> worker = startWorker();
    cycle(*worker);
    for (const Area& each : AREAS) {
        for (const auto& file : FILES)
            ASSERT_EQ(file.second, contentOf(at(std::string(each.local) + "/" + file.first))) << each.name;
        EXPECT_TRUE(exists(at(std::string(each.local) + "/" + FOLDER_MARKER_NAME))) << each.name;
    }
    const std::size_t deletesBefore = deletes();
    testfe::clearPostedEvents();

    const std::string folder = at(area.local);
    testsrv::TempDir outside("areaguard");
    const std::string aside = outside.file("aside");
    switch (change) {
    case Change::ReplacedByAnEmptyFolder:
        ASSERT_EQ(0, ::rename(folder.c_str(), aside.c_str())) << std::strerror(errno);
        Poco::File(folder).createDirectories();
        break;
    case Change::MovedAway:
        ASSERT_EQ(0, ::rename(folder.c_str(), aside.c_str())) << std::strerror(errno);
        break;
    case Change::ReplacedByACopyLackingAFile: {
        const std::string copy = folder + ".copy";
        ASSERT_EQ(0, std::system(("cp -a '" + folder + "' '" + copy + "'").c_str()));
        Poco::File(copy + "/two.txt").remove();
        ASSERT_EQ(0, ::rename(folder.c_str(), aside.c_str())) << std::strerror(errno);
        ASSERT_EQ(0, ::rename(copy.c_str(), folder.c_str())) << std::strerror(errno);
        break;
    }
    }
    for (int i = 0; i < 3; ++i)
        cycle(*worker);

    EXPECT_EQ(deletesBefore, deletes());
    for (const Area& each : AREAS) {
        for (const auto& file : FILES)
            EXPECT_EQ(file.second, server().readFile(std::string(each.server) + "/" + file.first)) << each.name;
    }
    if (change == Change::ReplacedByACopyLackingAFile) {
        EXPECT_EQ(1u, noticesSaying(FOLDER_COPY_NOTICE, folder)) << allNotices();
        EXPECT_EQ("two", contentOf(folder + "/two.txt")) << "what the copy lacks comes down";
    } else {
        EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, folder)) << allNotices();
        EXPECT_EQ(change == Change::ReplacedByAnEmptyFolder, exists(folder)) << "nothing is made at its place";
        if (change == Change::ReplacedByAnEmptyFolder) {
            EXPECT_EQ(std::vector<std::string>{}, passtest::entriesOf(folder));
        }
    }
    EXPECT_EQ(noticesSaying(FOLDER_HELD_NOTICE, ""), noticesSaying(FOLDER_HELD_NOTICE, folder)) << allNotices();
}

INSTANTIATE_TEST_SUITE_P(FourAreas, AreaGuardTable,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3),
                                            ::testing::Values(Change::ReplacedByAnEmptyFolder, Change::MovedAway,
                                                              Change::ReplacedByACopyLackingAFile)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Change>>& info) {
                             std::string name = std::string(AREAS[std::get<0>(info.param)].name) + " " +
                                                nameOf(std::get<1>(info.param));
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

class AreaGuardFirstOwnerGone : public AreaGuard, public ::testing::WithParamInterface<bool> {};

// Two owners whose names differ only in Unicode form, each sharing a folder
// "p": the first in the server's order keeps "Shared with Me/<owner>/p"; the
// other waits, told once with both named, and nothing of it is placed into
// the first's folder or deleted on the server. The first's share then taken
// away (while the worker runs, or while it is stopped): the folder left here
// still holds the first's files and marker, and the sync would use it for
// the other (its name there in the other form). The other still waits, told
// once what to do; nothing of that folder goes up into the other's share (a
// new file of the user's neither) and nothing of the other's comes into it.
// Once the user moves the folder out, the other syncs.
TEST_P(AreaGuardFirstOwnerGone, TwoOwnersInTwoUnicodeFormsNeverShareAFolder) {
    const bool restart = GetParam();
    const std::string first = "/SHARED/" + precomposed("Jos") + "/p";
    const std::string second = "/SHARED/" + decomposed("Jos") + "/p";
    const std::map<std::string, std::string> firsts = {{"mine.txt", "the first owner's"},
                                                       {"same.txt", "the first owner's same.txt"},
                                                       {"sub/three.txt", "the first owner's third"}};
    model().addSyncFolder(USER, {first, false, "", false});
    model().addSyncFolder(USER, {second, false, "", false});
    for (const auto& file : firsts)
        model().write(first + "/" + file.first, file.second);
    model().write(second + "/same.txt", "the second owner's");
    std::unique_ptr<sendtest::SendWorker> worker = startWorker();
    for (int i = 0; i < 3; ++i)
        cycle(*worker);

    const std::string firstLocal = at("Shared with Me/" + precomposed("Jos") + "/p");
    const std::vector<std::string> firstEntries = {"mine.txt", "same.txt", "sub"};
    EXPECT_EQ(firstEntries, passtest::entriesOf(firstLocal));
    EXPECT_EQ("the first owner's same.txt", contentOf(firstLocal + "/same.txt"));
    EXPECT_FALSE(exists(at("Shared with Me/" + decomposed("Jos"))));
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ("the first owner's", server().readFile(first + "/mine.txt"));
    EXPECT_EQ("the second owner's", server().readFile(second + "/same.txt"));
    EXPECT_EQ("the first owner's same.txt", server().readFile(first + "/same.txt"));
    EXPECT_EQ(1u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
    EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, first)) << allNotices();
    EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, second)) << allNotices();

    // A worker started again keeps the same one in place.
    worker.reset();
    testfe::clearPostedEvents();
    worker = startWorker();
    cycle(*worker);
    EXPECT_EQ(firstEntries, passtest::entriesOf(firstLocal));
    EXPECT_FALSE(exists(at("Shared with Me/" + decomposed("Jos"))));
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, second)) << allNotices();

    // The first's share taken away; the user then adds a file to the folder
    // it leaves here.
    if (restart)
        worker.reset();
    model().removeSyncFolder(USER, first);
    testfe::clearPostedEvents();
    if (restart)
        worker = startWorker();
    cycle(*worker);
    writeText(firstLocal + "/new.txt", "the user's new file");
    for (int i = 0; i < 3; ++i)
        cycle(*worker);

    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    for (const char* name : {"mine.txt", "sub/three.txt", "sub", "new.txt"})
        EXPECT_FALSE(Poco::File(server().storePath(second + "/" + name)).exists()) << name;
    EXPECT_EQ("the second owner's", server().readFile(second + "/same.txt"));
    EXPECT_EQ((std::vector<std::string>{"mine.txt", "new.txt", "same.txt", "sub"}), passtest::entriesOf(firstLocal));
    for (const auto& file : firsts)
        EXPECT_EQ(file.second, contentOf(firstLocal + "/" + file.first)) << file.first;
    EXPECT_EQ("the user's new file", contentOf(firstLocal + "/new.txt"));
    EXPECT_FALSE(exists(at("Shared with Me/" + decomposed("Jos"))));
    EXPECT_EQ(1u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
    EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, firstLocal + ": ")) << allNotices();
    EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, "move the folder out of")) << allNotices();
    EXPECT_EQ(0u, noticesOf(FOLDER_BACK_NOTICE)) << allNotices();

    // The user moves that folder out of the sync root: the other syncs, told
    // once, and its file arrives.
    testsrv::TempDir outside("areaguard");
    ASSERT_EQ(0, ::rename(firstLocal.c_str(), outside.file("p").c_str())) << std::strerror(errno);
    testfe::clearPostedEvents();
    for (int i = 0; i < 3; ++i)
        cycle(*worker);
    EXPECT_EQ(1u, noticesOf(FOLDER_BACK_NOTICE)) << allNotices();
    EXPECT_EQ(1u, noticesSaying(FOLDER_BACK_NOTICE, "Shared with Me/" + decomposed("Jos"))) << allNotices();
    EXPECT_EQ(0u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
    const std::string secondSame =
        placeOnDisk(m_syncDir->path(), at("Shared with Me/" + decomposed("Jos") + "/p/same.txt"));
    EXPECT_TRUE(exists(secondSame)) << secondSame;
    if (exists(secondSame)) {
        EXPECT_EQ("the second owner's", contentOf(secondSame));
    }
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ("the second owner's", server().readFile(second + "/same.txt"));
    EXPECT_EQ((std::vector<std::string>{"mine.txt", "new.txt", "same.txt", "sub"}),
              passtest::entriesOf(outside.file("p")));
}

INSTANTIATE_TEST_SUITE_P(WhileRunningOrAcrossARestart, AreaGuardFirstOwnerGone, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AcrossARestart" : "WhileRunning");
                         });

// A place the user moved the team folder onto, with mv: where a share's or a
// network folder's local folder would be, while that folder is new on the
// server, or after it was taken away and is listed again (its own folder
// moved out first); the place spelled on disk as its name or in the other
// Unicode form of it.
struct TeamFolderOnto {
    const char* what;
    std::string server; // the share or network folder
    std::string place;  // where the team folder is moved, relative to the sync root
    bool listedBefore;  // synced there before, then taken away
};

const TeamFolderOnto ONTO[] = {
    {"a new share", "/SHARED/bob/proj", "Shared with Me/bob/proj", false},
    {"a share listed again", "/SHARED/bob/proj", "Shared with Me/bob/proj", true},
    {"a new network folder", "/EXTERNAL/net", "Network/net", false},
    {"a network folder listed again", "/EXTERNAL/net", "Network/net", true},
    {"a new share of an owner in the other form", "/SHARED/" + decomposed("Jos") + "/proj",
     "Shared with Me/" + precomposed("Jos") + "/proj", false},
    {"a new network folder in the other form", "/EXTERNAL/" + decomposed("n"), "Network/" + precomposed("n"), false},
};

class AreaGuardTeamFolderMoved : public AreaGuard, public ::testing::WithParamInterface<int> {};

// Nothing crosses: no file of the team folder goes up into the share or
// network folder, the other's file is not brought into the team folder's
// files, and nothing is deleted on the server; the place is told once.
TEST_P(AreaGuardTeamFolderMoved, OntoAShareOrNetworkFolderPlaceNothingCrosses) {
    const TeamFolderOnto& onto = ONTO[GetParam()];
    const std::string team = "/SHARED/teamacct/tf";
    const std::map<std::string, std::string> teamFiles = {{"t1.txt", "team one"}, {"sub/t2.txt", "team two"}};
    model().addSyncFolder(USER, {team, true, "teamacct", false});
    for (const auto& file : teamFiles)
        model().write(team + "/" + file.first, file.second);
    model().write(onto.server + "/s.txt", "the other's");
    // The network folder's items may be written by alice: the worker asks
    // before it downloads from a network folder.
    model().with([&onto](testsrv::SyncKnobs& k) {
        for (const std::string& path : {onto.server, onto.server + "/s.txt"})
            k.access[path] = testsrv::SyncKnobs::Access();
    });
    const testsrv::SyncFolder other{onto.server, false, "", false};
    if (onto.listedBefore)
        model().addSyncFolder(USER, other);
    std::unique_ptr<sendtest::SendWorker> worker = startWorker();
    cycle(*worker);
    for (const auto& file : teamFiles)
        ASSERT_EQ(file.second, contentOf(at("Team Folders/tf/" + file.first))) << file.first;
    testsrv::TempDir outside("areaguard");
    if (onto.listedBefore) {
        ASSERT_EQ("the other's", contentOf(at(onto.place + "/s.txt")));
        model().removeSyncFolder(USER, onto.server);
        cycle(*worker);
        if (exists(at(onto.place))) {
            ASSERT_EQ(0, ::rename(at(onto.place).c_str(), outside.file("before").c_str())) << std::strerror(errno);
        }
    }
    const std::size_t uploadsBefore = uploads();
    testfe::clearPostedEvents();

    Poco::File(Poco::Path(at(onto.place)).parent()).createDirectories();
    ASSERT_EQ(0, ::rename(at("Team Folders/tf").c_str(), at(onto.place).c_str())) << std::strerror(errno);
    model().addSyncFolder(USER, other);
    for (int i = 0; i < 3; ++i)
        cycle(*worker);

    EXPECT_EQ(uploadsBefore, uploads());
    EXPECT_EQ(0u, deletes());
    for (const auto& file : teamFiles) {
        EXPECT_FALSE(Poco::File(server().storePath(onto.server + "/" + file.first)).exists()) << file.first;
        EXPECT_EQ(file.second, server().readFile(team + "/" + file.first)) << file.first;
        EXPECT_EQ(file.second, contentOf(at(onto.place + "/" + file.first))) << file.first;
    }
    EXPECT_EQ((std::vector<std::string>{"sub", "t1.txt"}), passtest::entriesOf(at(onto.place)));
    EXPECT_EQ("the other's", server().readFile(onto.server + "/s.txt"));
    EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, at(onto.place) + ": ")) << allNotices();
    EXPECT_EQ(0u, noticesOf(FOLDER_BACK_NOTICE)) << allNotices();
}

INSTANTIATE_TEST_SUITE_P(SixPlaces, AreaGuardTeamFolderMoved, ::testing::Range(0, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = ONTO[info.param].what;
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Two owners whose names differ only in letter case, on a file system that
// tells them apart (as this one does): each file in its own folder, both
// synced, nothing held, nothing deleted.
TEST_F(AreaGuard, TwoOwnersInTwoLetterCasesEachKeepTheirOwnFolderWhereCaseCounts) {
    const std::string root = m_syncDir->path();
    ASSERT_FALSE(folderFoldsCase(root)) << "this test wants a file system that tells letter case apart";
    model().addSyncFolder(USER, {"/SHARED/bob/p", false, "", false});
    model().addSyncFolder(USER, {"/SHARED/Bob/p", false, "", false});
    model().write("/SHARED/bob/p/mine.txt", "the first owner's");
    model().write("/SHARED/Bob/p/theirs.txt", "the second owner's");
    std::unique_ptr<sendtest::SendWorker> worker = startWorker();
    for (int i = 0; i < 3; ++i)
        cycle(*worker);
    EXPECT_EQ((std::vector<std::string>{"mine.txt"}), passtest::entriesOf(at("Shared with Me/bob/p")));
    EXPECT_EQ((std::vector<std::string>{"theirs.txt"}), passtest::entriesOf(at("Shared with Me/Bob/p")));
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
}

} // namespace
