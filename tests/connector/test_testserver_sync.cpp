// The test server's sync protocol, seen through plain HTTP requests: folder
// lists, status sets and deltas over the versioned store, the knobs that bend
// them, the journaled recheck and backup requests, and a restart on the same
// data folder.
#include "SyncProtocolHelpers.h"
#include "TempDir.h"

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>

using synctest::Reply;
using testsrv::SyncKnobs;

namespace {

// The helpers public, for the cases of a table.
class SyncRoutes : public synctest::SyncServerTest {
public:
    using ServerFixture::server;
    using SyncServerTest::model;
    using SyncServerTest::post;
};

// Collects one field of all records in reply order, so that comparing with a list checks the
// number of records and their order at once.
std::vector<std::string> column(const Reply& reply, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& record : reply.records)
        out.push_back(record->get(name));
    return out;
}

// Versions are compared as numbers, because as text "10" would come before "9". Text that does not
// start with a number makes stoll throw, which fails the test.
long long version(const std::string& text) {
    return std::stoll(text);
}

// Follows one file along a chain of status sets: s0 before the upload, s1 after it and s2 after
// the delete. Each delta is asked from the status the step before ended at, so it must hold just
// the one change made since then.
TEST_F(SyncRoutes, UploadAndDeleteShowInTheNextDeltaAndTheNewestStatusSetGivesNothing) {
    const std::string s0 = listedStatus("/alice");
    ASSERT_FALSE(s0.empty());
    // Asking from the newest status is not an error: the reply is SERVEROK with no records, and
    // all three status fields repeat s0.
    Reply idle = delta("/alice", s0);
    EXPECT_EQ("SERVEROK", idle.metaField("status"));
    EXPECT_TRUE(idle.records.empty());
    EXPECT_EQ("0", idle.metaField("numrecords"));
    EXPECT_EQ(s0, idle.metaField("remotestatus"));
    EXPECT_EQ(s0, idle.metaField("remotefullstatusset"));
    EXPECT_EQ(s0, idle.metaField("localstatus"));
    EXPECT_EQ("2", idle.metaField("syncprotocolversion"));

    ASSERT_EQ("Succeeded", upload("/alice/", "a.txt", "hello", "2021-03-04 05:06:07").body);
    Reply added = delta("/alice", s0);
    ASSERT_EQ(1u, added.records.size());
    EXPECT_EQ("/alice/a.txt", added.field(0, "fullpath"));
    EXPECT_EQ("a.txt", added.field(0, "name"));
    EXPECT_EQ("/alice", added.field(0, "parent"));
    EXPECT_EQ("0", added.field(0, "isdeleted"));
    EXPECT_EQ("1", added.field(0, "type"));
    EXPECT_EQ("5", added.field(0, "size"));
    EXPECT_EQ("2021-03-04 05:06:07", added.field(0, "modified"));
    // Nothing has touched the file since it was created, so its last update is its creation.
    EXPECT_EQ(added.field(0, "createversion"), added.field(0, "updateversion"));
    EXPECT_EQ(added.metaField("remotepeer"), added.field(0, "updatepeer"));
    const std::string id = added.field(0, "id");
    EXPECT_EQ(36u, id.size());
    const std::string s1 = added.metaField("remotestatus");
    EXPECT_NE(s0, s1);
    EXPECT_EQ(s1, listedStatus("/alice"));

    Reply deleted = post("/app/explorer/deletefile", "path=%2Falice&name=a.txt");
    ASSERT_EQ("1", deleted.field(0, "result"));
    Reply gone = delta("/alice", s1);
    ASSERT_EQ(1u, gone.records.size());
    // A delete arrives as a record with the file's own id, isdeleted set and a higher update
    // version, so a client can match it to the item it already has.
    EXPECT_EQ(id, gone.field(0, "id"));
    EXPECT_EQ("1", gone.field(0, "isdeleted"));
    EXPECT_GT(version(gone.field(0, "updateversion")), version(added.field(0, "updateversion")));
    const std::string s2 = gone.metaField("remotestatus");
    EXPECT_EQ(s2, listedStatus("/alice"));

    Reply after = delta("/alice", s2);
    EXPECT_TRUE(after.records.empty());
    EXPECT_EQ(s2, after.metaField("remotestatus"));
}

TEST_F(SyncRoutes, EveryWayIntoTheStoreShowsInTheNextDelta) {
    struct Case {
        const char* how;
        std::function<void(SyncRoutes&)> change;
        std::vector<std::string> newPaths;
    };
    // The expected paths stand in delta order, a folder before its content. Folders made on the
    // way count as changes too: writing /alice/w/x.txt must give a record for /alice/w and one for
    // the file.
    const std::vector<Case> cases = {
        {"createfolder route",
         [](SyncRoutes& t) {
             ASSERT_EQ("1", t.post("/app/explorer/createfolder", "path=%2Falice&name=made&date=2020-01-02%2003%3A04%3A05")
                                .field(0, "result"));
         },
         {"/alice/made"}},
        {"copyfile route",
         [](SyncRoutes& t) {
             ASSERT_EQ("1", t.post("/app/explorer/copyfile", "path=%2Falice&name=base&copyto=%2Falice%2Fcopies")
                                .field(0, "result"));
         },
         {"/alice/copies/base", "/alice/copies/base/one.txt"}},
        {"writeFile", [](SyncRoutes& t) { t.server().writeFile("/alice/w/x.txt", "x"); }, {"/alice/w", "/alice/w/x.txt"}},
        {"makeFolder", [](SyncRoutes& t) { t.server().makeFolder("/alice/m/n"); }, {"/alice/m", "/alice/m/n"}},
        {"write helper", [](SyncRoutes& t) { t.model()->write("/alice/h.txt", "h"); }, {"/alice/h.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Each case starts on a newly set up fixture. The calls stay paired with those of gtest:
        // its SetUp is undone by the first TearDown here, and the last SetUp here by gtest's own
        // TearDown.
        TearDown();
        SetUp();
        // The base folder and the copy target are made before the status is taken, so they stay
        // out of the delta. The copyfile case needs both of them.
        server().writeFile("/alice/base/one.txt", "1");
        server().makeFolder("/alice/copies");
        const std::string before = listedStatus("/alice");
        c.change(*this);
        Reply r = delta("/alice", before);
        EXPECT_EQ(c.newPaths, column(r, "fullpath"));
        // Builds a list of "0" as long as newPaths, so none of the records may be a tombstone.
        EXPECT_EQ(std::vector<std::string>(c.newPaths.size(), "0"), column(r, "isdeleted"));
        EXPECT_NE(before, listedStatus("/alice"));
    }
}

// A renamed folder, whichever way: tombstones for every old id of the
// subtree and records for every new path, each folder before what it holds.
// The item routes and the model's rename keep the ids, as a server's rename
// does; a rename in the data folder behind the model's back gives new ones.
TEST_F(SyncRoutes, RenamesGiveTombstonesForOldIdsAndNewIdsBelowTheNewPath) {
    struct Case {
        const char* how;
        std::function<void(SyncRoutes&)> rename;
        const char* newRoot;
        bool keepsIds;
    };
    const std::vector<Case> cases = {
        {"renamefile route",
         [](SyncRoutes& t) {
             ASSERT_EQ("1", t.post("/app/explorer/renamefile", "path=%2Falice&name=dir&newname=dir2").field(0, "result"));
         },
         "/alice/dir2", true},
        {"renameormove route",
         [](SyncRoutes& t) {
             // This folder is made after the status was taken, so it shows up in the delta as one
             // more live record that is not part of the rename. The loop below has to tell such
             // records from the renamed ones.
             t.server().makeFolder("/alice/other");
             ASSERT_EQ("1", t.post("/app/explorer/renameormove", "fromname=%2Falice%2Fdir&toname=%2Falice%2Fother%2Fmoved")
                                .field(0, "result"));
         },
         "/alice/other/moved", true},
        {"directly in the data folder",
         [](SyncRoutes& t) {
             // Moves the folder on disk without a call to the server or the model. Nothing links
             // the old paths to the new ones, which is why this case expects new ids.
             Poco::File(t.server().storePath("/alice/dir")).renameTo(t.server().storePath("/alice/renamed"));
         },
         "/alice/renamed", false},
        {"rename helper", [](SyncRoutes& t) { t.model()->rename("/alice/dir", "/alice/x/y"); }, "/alice/x/y", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TearDown();
        SetUp();
        server().writeFile("/alice/dir/sub/f.txt", "f");
        server().writeFile("/alice/dir/g.txt", "gg");
        const std::string before = listedStatus("/alice");
        std::map<std::string, std::string> oldIds;
        // The ids are read before the rename, as the old paths no longer exist afterwards. The map
        // is keyed by id, so the size check below also proves that the four ids differ.
        for (const char* path : {"/alice/dir", "/alice/dir/sub", "/alice/dir/sub/f.txt", "/alice/dir/g.txt"})
            oldIds[model()->idOf("alice", path)] = path;
        ASSERT_EQ(4u, oldIds.size());

        c.rename(*this);
        Reply r = delta("/alice", before);
        std::set<std::string> tombstones;
        std::map<std::string, long long> versionOf; // new path -> update version
        std::set<std::string> newPaths;
        // Each record must have a higher update version than the one before it. Starting at "0"
        // also requires the first version to be above zero.
        std::string lastVersion = "0";
        for (const auto& record : r.records) {
            EXPECT_GT(version(record->get("updateversion")), version(lastVersion)) << "version order";
            lastVersion = record->get("updateversion");
            if (record->get("isdeleted") == "1") {
                // The count is checked ahead of the lookup, because operator[] would add an empty
                // entry for an id it does not know. A tombstone has to name the old path, not the
                // new one.
                EXPECT_EQ(1u, oldIds.count(record->get("id")));
                EXPECT_EQ(oldIds[record->get("id")], record->get("fullpath"));
                tombstones.insert(record->get("id"));
            } else {
                const auto old = oldIds.find(record->get("id"));
                const std::string full = record->get("fullpath");
                const std::string newRoot = c.newRoot;
                // The slash is part of the compared prefix, so that with /alice/dir2 as the new
                // root a sibling such as /alice/dir20 would not count as renamed.
                const bool renamedItem = full == newRoot || full.compare(0, newRoot.size() + 1, newRoot + "/") == 0;
                if (c.keepsIds && renamedItem) {
                    ASSERT_NE(oldIds.end(), old) << "a new path keeps its old id";
                    // Cuts off the old and the new root and compares the rest. For the first case,
                    // /alice/dir/sub/f.txt and /alice/dir2/sub/f.txt both leave /sub/f.txt; for
                    // the folder itself both sides are empty.
                    EXPECT_EQ(old->second.substr(std::string("/alice/dir").size()),
                              record->get("fullpath").substr(std::string(c.newRoot).size()))
                        << "the id of the same item";
                } else {
                    // Comes here for the items moved on disk and for folders outside the renamed
                    // tree, such as /alice/other. Neither may reuse an id that now belongs to a
                    // tombstone.
                    EXPECT_EQ(oldIds.end(), old) << "a new path keeps no old id";
                }
                newPaths.insert(record->get("fullpath"));
                versionOf[record->get("fullpath")] = version(record->get("updateversion"));
            }
        }
        // The ids were gathered in a set, so one tombstone sent twice would not make up for a
        // missing one.
        EXPECT_EQ(4u, tombstones.size());
        const std::string root = c.newRoot;
        EXPECT_TRUE(newPaths.count(root));
        EXPECT_TRUE(newPaths.count(root + "/sub"));
        EXPECT_TRUE(newPaths.count(root + "/sub/f.txt"));
        EXPECT_TRUE(newPaths.count(root + "/g.txt"));
        // A client that applies records in version order must have made a folder before it gets to
        // what the folder holds.
        EXPECT_LT(versionOf[root], versionOf[root + "/sub"]);
        EXPECT_LT(versionOf[root + "/sub"], versionOf[root + "/sub/f.txt"]);
        // After applying the delta the client is level with the server: the status it was given is
        // the one the folder list now shows.
        EXPECT_EQ(r.metaField("remotestatus"), listedStatus("/alice"));
    }
}

TEST_F(SyncRoutes, SameSizeRewriteKeepingTheOldTimeIsAChange) {
    server().writeFile("/alice/same.txt", "aaaa");
    const std::string local = server().storePath("/alice/same.txt");
    // The size and the modification time from before the rewrite are kept so that both can be the
    // same afterwards. The server then has to notice the change by something else.
    struct stat before;
    ASSERT_EQ(0, ::stat(local.c_str(), &before));
    const std::string s = listedStatus("/alice");
    const std::string id = model()->idOf("alice", "/alice/same.txt");

    server().writeFile("/alice/same.txt", "bbbb");
    // utimensat takes the access time first and the modification time second, both with
    // nanoseconds. The times are put back after the write, since the write sets a new one.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, local.c_str(), times, 0));
    struct stat after;
    ASSERT_EQ(0, ::stat(local.c_str(), &after));
    // These two checks guard the test itself: had the file system rounded the restored time, or
    // the size differed, the delta could show the change for the wrong reason.
    ASSERT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    ASSERT_EQ(before.st_size, after.st_size);

    Reply r = delta("/alice", s);
    ASSERT_EQ(1u, r.records.size());
    EXPECT_EQ(id, r.field(0, "id"));
    EXPECT_EQ("0", r.field(0, "isdeleted"));

    // Touching a file as another user is a change too; nothing else is.
    const std::string s2 = r.metaField("remotestatus");
    model()->touch("/alice/same.txt");
    Reply touched = delta("/alice", s2);
    ASSERT_EQ(1u, touched.records.size());
    EXPECT_EQ(id, touched.field(0, "id"));
    EXPECT_TRUE(delta("/alice", touched.metaField("remotestatus")).records.empty());
}

TEST_F(SyncRoutes, PagesTogetherEqualTheUnpagedDelta) {
    const std::string start = listedStatus("/alice");
    for (int i = 1; i <= 5; ++i)
        model()->write("/alice/f" + std::to_string(i) + ".txt", std::string(static_cast<std::size_t>(i), 'x'));
    // The delta in one piece is fetched first and serves as the reference for the pages. Nothing
    // is written after it until the pages have been compared.
    const Reply whole = delta("/alice", start);
    ASSERT_EQ(5u, whole.records.size());

    model()->with([](SyncKnobs& k) { k.pageSize = 2; });
    std::vector<std::string> paged;
    std::string status = start;
    int replies = 0;
    // Pages the way a client does: each request starts from the remotestatus of the page before,
    // until that equals remotefullstatusset. Five records with a page size of 2 come as 2, 2 and
    // 1, so the third reply is the last.
    for (;;) {
        Reply page = delta("/alice", status);
        ++replies;
        // Ends the loop if the status stops moving forward; without this limit the test would run
        // forever.
        ASSERT_LE(replies, 3);
        ASSERT_FALSE(page.records.empty()) << "a page while the sets differ";
        for (const auto& id : column(page, "id"))
            paged.push_back(id);
        // The full status set names the goal of the whole sync, so it must be the same on each
        // page, while remotestatus says how far this page got.
        EXPECT_EQ(whole.metaField("remotefullstatusset"), page.metaField("remotefullstatusset"));
        status = page.metaField("remotestatus");
        if (status == page.metaField("remotefullstatusset"))
            break;
    }
    EXPECT_EQ(3, replies);
    EXPECT_EQ(column(whole, "id"), paged);

    // A first sync pages through every live item the same way.
    model()->with([](SyncKnobs& k) { k.pageSize = 0; });
    // A page size of 0 turns paging off, which gives the reference for a first sync.
    const Reply all = delta("/alice", "");
    model()->with([](SyncKnobs& k) { k.pageSize = 2; });
    std::vector<std::string> pagedAll;
    status.clear();
    // The folder itself and five files are six items, so three pages are enough. Should the status
    // never reach the full set, the loop still ends after ten requests and the comparison below
    // decides.
    for (int i = 0; i < 10; ++i) {
        Reply page = delta("/alice", status);
        for (const auto& id : column(page, "id"))
            pagedAll.push_back(id);
        status = page.metaField("remotestatus");
        if (status == page.metaField("remotefullstatusset"))
            break;
    }
    EXPECT_EQ(column(all, "id"), pagedAll);
}

TEST_F(SyncRoutes, EmptyOrUnknownStatusSetGetsEveryLiveItemTheFolderFirst) {
    server().writeFile("/alice/keep.txt", "k");
    server().writeFile("/alice/gone.txt", "g");
    // The result is not needed. The request makes the server list the folder while gone.txt is
    // still there, so that the file's removal is a real change which a first sync then has to
    // leave out.
    listedStatus("/alice");
    model()->remove("/alice/gone.txt");
    // The second status has an entry for some other peer and none for this server. It must be
    // treated like the empty one: live items only, and no tombstone for gone.txt, which such a
    // client never had.
    for (const std::string& status : {std::string(), std::string("otherpeer,12;")}) {
        SCOPED_TRACE(status);
        Reply r = delta("/alice", status);
        // The sync folder is a record of its own and leads the list, with type 0 and the parent
        // "/", so a client can make it before its content.
        EXPECT_EQ((std::vector<std::string>{"/alice", "/alice/keep.txt"}), column(r, "fullpath"));
        EXPECT_EQ("alice", r.field(0, "name"));
        EXPECT_EQ("/", r.field(0, "parent"));
        EXPECT_EQ("0", r.field(0, "type"));
        EXPECT_EQ(listedStatus("/alice"), r.metaField("remotestatus"));
        EXPECT_EQ(status, r.metaField("localstatus"));
    }
}

TEST_F(SyncRoutes, GzipAndPlainRepliesCarryTheSameXml) {
    server().writeFile("/alice/z.txt", std::string(4000, 'z'));
    const Reply plain = delta("/alice", "");
    // The last argument asks for a packed reply. The xml field must then match the plain reply,
    // while the body, as it was sent, must differ from it.
    const Reply zipped = delta("/alice", "", true);
    EXPECT_EQ("", plain.encoding);
    EXPECT_EQ("gzip", zipped.encoding);
    EXPECT_NE(zipped.xml, zipped.body);
    EXPECT_EQ(plain.xml, zipped.xml);

    model()->with([](SyncKnobs& k) { k.gzip = false; });
    // The client still asks for gzip here. With the knob off the answer has to come plain and
    // without an encoding header, so a client must go by the header and not by what it asked for.
    const Reply off = delta("/alice", "", true);
    EXPECT_EQ("", off.encoding);
    EXPECT_EQ(plain.xml, off.body);
}

TEST_F(SyncRoutes, EncodedStatusSetWithAmpersandAndEqualsArrivesIntact) {
    // Unencoded, the & and = in the first entry would split the form field and cut the status
    // short. The server's own entry follows and is the newest, so once it is found no records are
    // due.
    const std::string status = "a&b=c,3;" + listedStatus("/alice");
    Reply r = synctest::send(server().baseUrl(), "POST", "/app/sync/getsyncdelta?path=%2Falice", "status=" + synctest::encode(status),
                   m_cookie, "record");
    EXPECT_EQ(status, r.metaField("localstatus"));
    EXPECT_TRUE(r.records.empty()) << "the server's own entry is read past the foreign one";
}

TEST_F(SyncRoutes, EveryKnobShowsInTheReply) {
    // The size has seven digits, so that thousands separators show in two places: 1,234,567.
    server().writeFile("/alice/big.bin", std::string(1234567, 'b'));
    server().writeFile("/alice/run.sh", "#!/bin/sh\n");
    // The execute permission on disk is what must appear as "x" in the attribs field; big.bin does
    // not get it and has empty attribs.
    ASSERT_EQ(0, ::chmod(server().storePath("/alice/run.sh").c_str(), 0755));
    struct Case {
        const char* knob;
        std::function<void(SyncKnobs&)> set;
        std::function<void(SyncRoutes&, const Reply& deltaReply, const Reply& listReply)> check;
    };
    // Looks a record up by its path, so the checks do not depend on its place in the reply. A path
    // that is not there gives an empty record.
    auto recordOf = [](const Reply& r, const std::string& path) {
        for (const auto& record : r.records)
            if (record->get("fullpath") == path)
                return *record;
        return Cirvault::RecordMap();
    };
    // Each case is a setting and the check that shows its effect. The first one changes nothing
    // and pins down the normal reply that the others depart from.
    const std::vector<Case> cases = {
        {"none", [](SyncKnobs&) {},
         [&](SyncRoutes&, const Reply& d, const Reply& l) {
             EXPECT_EQ("1", l.metaField("allowsync"));
             EXPECT_EQ("1234567", recordOf(d, "/alice/big.bin").get("size"));
             EXPECT_EQ("", recordOf(d, "/alice/big.bin").get("flags"));
             EXPECT_EQ("", recordOf(d, "/alice/big.bin").get("attribs"));
             EXPECT_EQ("x", recordOf(d, "/alice/run.sh").get("attribs"));
             EXPECT_EQ(std::to_string(d.records.size()), d.metaField("numrecords"));
         }},
        {"allowsync 0", [](SyncKnobs& k) { k.allowSync = false; },
         [](SyncRoutes&, const Reply&, const Reply& l) { EXPECT_EQ("0", l.metaField("allowsync")); }},
        {"protocol version", [](SyncKnobs& k) { k.protocolVersion = "3"; },
         [](SyncRoutes&, const Reply& d, const Reply&) { EXPECT_EQ("3", d.metaField("syncprotocolversion")); }},
        {"numrecords off by one", [](SyncKnobs& k) { k.numRecordsOffset = 1; },
         [](SyncRoutes&, const Reply& d, const Reply&) {
             // The records themselves stay as they are and only the stated count is wrong: with
             // three records, numrecords says 4.
             EXPECT_EQ(std::to_string(d.records.size() + 1), d.metaField("numrecords"));
         }},
        {"thousands separators", [](SyncKnobs& k) { k.thousandsSeparators = true; },
         [&](SyncRoutes&, const Reply& d, const Reply&) {
             EXPECT_EQ("1,234,567", recordOf(d, "/alice/big.bin").get("size"));
         }},
        {"localstatus", [](SyncKnobs& k) { k.replaceLocalStatus = true; k.localStatus = "else,1;"; },
         [](SyncRoutes&, const Reply& d, const Reply&) { EXPECT_EQ("else,1;", d.metaField("localstatus")); }},
        {"flags", [](SyncKnobs& k) { k.flags["/alice/big.bin"] = "READONLY"; k.flags["/alice/run.sh"] = "SKIP"; },
         [&](SyncRoutes&, const Reply& d, const Reply&) {
             // Flags are set per path, so the folder, which has no entry in the map, keeps an
             // empty flags field.
             EXPECT_EQ("READONLY", recordOf(d, "/alice/big.bin").get("flags"));
             EXPECT_EQ("SKIP", recordOf(d, "/alice/run.sh").get("flags"));
             EXPECT_EQ("", recordOf(d, "/alice").get("flags"));
         }},
        {"size off by one", [](SyncKnobs& k) { k.sizeOffByOne.insert("/alice/big.bin"); },
         [&](SyncRoutes& t, const Reply& d, const Reply&) {
             // The knob changes the reported size and not the file: the record says 1234568 while
             // the store still holds 1234567 bytes.
             EXPECT_EQ("1234568", recordOf(d, "/alice/big.bin").get("size"));
             EXPECT_EQ(1234567u, t.server().readFile("/alice/big.bin").size());
         }},
        {"access", [](SyncKnobs& k) { k.access["/alice/run.sh"] = {"1", "0", "0", "1"}; k.access["/SHARED/x"] = {"0", "1", "1", "0"}; },
         [](SyncRoutes& t, const Reply&, const Reply&) {
             // This check makes its own requests and leaves the delta and the list unused. The
             // folder is made here because its path lies outside /alice and does not exist before.
             t.server().makeFolder("/SHARED/x");
             auto access = [&](const std::string& path) {
                 return t.post("/core/getaccessdetailsforpath", "fullpath=" + synctest::encode(path), "permission");
             };
             // A path that the knob does not name gets all of these rights.
             Reply own = access("/alice/big.bin");
             EXPECT_EQ("1", own.field(0, "read"));
             EXPECT_EQ("1", own.field(0, "write"));
             EXPECT_EQ("1", own.field(0, "sync"));
             EXPECT_EQ("1", own.field(0, "emailnotifications"));
             // The two paths named by the knob have opposite values, so read, write, sync and
             // emailnotifications are each seen once as 0 and once as 1.
             Reply limited = access("/alice/run.sh");
             EXPECT_EQ("1", limited.field(0, "read"));
             EXPECT_EQ("0", limited.field(0, "write"));
             EXPECT_EQ("0", limited.field(0, "delete"));
             EXPECT_EQ("0", limited.field(0, "sync"));
             EXPECT_EQ("1", limited.field(0, "emailnotifications"));
             Reply shared = access("/SHARED/x");
             EXPECT_EQ("0", shared.field(0, "read"));
             EXPECT_EQ("1", shared.field(0, "write"));
             EXPECT_EQ("1", shared.field(0, "sync"));
             EXPECT_EQ("0", shared.field(0, "emailnotifications"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob);
        // The knobs are put back to their defaults before the case sets its own, so nothing is
        // left over from the case before. The function works on the model's own settings, which
        // the next request then uses.
        model()->with([&](SyncKnobs& k) {
            k = SyncKnobs();
            c.set(k);
        });
        const Reply d = delta("/alice", "");
        ASSERT_EQ("SERVEROK", d.metaField("status"));
        // The folder list is fetched only now, under the same knobs as the delta.
        c.check(*this, d, folderList());
    }
}

TEST_F(SyncRoutes, RawRecordsArriveAsGivenInTheNextDeltaOnly) {
    const std::string status = listedStatus("/alice");
    // The first record has a slash in its name and a parent that climbs out with "..". The second
    // has no isdeleted field and an id full of characters that XML has to escape. Both must pass
    // through the server without being corrected.
    const std::vector<testsrv::Fields> raw = {
        {{"id", "11111111-2222-3333-4444-555555555555"}, {"name", "a/b"}, {"parent", "/alice/../etc"},
         {"fullpath", "/alice/../etc/a/b"}, {"isdeleted", "0"}},
        {{"id", "x<&>\"'"}, {"name", ".."}, {"parent", "/alice"}, {"fullpath", "/alice/elsewhere"}},
    };
    model()->with([&](SyncKnobs& k) { k.rawRecords = raw; });
    // Nothing has changed since the status was taken, so the records in this reply can only be the
    // raw ones.
    Reply r = delta("/alice", status);
    ASSERT_EQ(2u, r.records.size());
    EXPECT_EQ("2", r.metaField("numrecords"));
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Comparing the number of fields shows that the server adds none of its own: five for the
        // first record and four for the second.
        EXPECT_EQ(raw[i].size(), r.records[i]->size());
        for (const auto& f : raw[i])
            EXPECT_EQ(f.second, r.field(i, f.first)) << f.first;
    }
    // The text of the reply is checked here because the parsed value above no longer shows how the
    // characters were escaped.
    EXPECT_NE(std::string::npos, r.xml.find("<id>x&lt;&amp;&gt;&quot;&apos;</id>"));
    // One delta uses the raw records up, so asking again from the same status finds nothing.
    EXPECT_TRUE(delta("/alice", status).records.empty());
}

TEST_F(SyncRoutes, RecheckAndBackupRequestsAreJournaledAndAnsweredWithTheResultSet) {
    Reply recheck = post("/app/sync/recheckrecord", "path=%2Falice%2Fa%20b%26c.txt");
    EXPECT_EQ("1", recheck.field(0, "result"));
    // The results are changed only after the first recheck, which therefore shows the default "1".
    // The given text is sent back as it is, "false" as well as "0".
    model()->with([](SyncKnobs& k) {
        k.backupResult = "false";
        k.recheckResult = "0";
    });
    Reply backup = post("/app/backup/addbackuprecord",
                        "remote_client_id=c1&device_name=my%20box%3A1&backup_set_name=Photos&"
                        "backup_set_local_folder=%2Fhome%2Fu%2FPhotos&backup_set_filestats=12&send_email=1");
    EXPECT_EQ("false", backup.field(0, "result"));
    EXPECT_EQ("0", post("/app/sync/recheckrecord", "path=%2Fx").field(0, "result"));

    // The lambda returns by value, so calls is a copy of the journal that can be examined outside
    // with().
    const auto calls = model()->with([](SyncKnobs& k) { return k.calls; });
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("/app/sync/recheckrecord", calls[0].route);
    EXPECT_EQ("alice", calls[0].user);
    // The fields are journaled decoded. The %26 in the name became an & without splitting the
    // field in two.
    EXPECT_EQ("/alice/a b&c.txt", calls[0].fields.at("path"));
    EXPECT_EQ("/app/backup/addbackuprecord", calls[1].route);
    EXPECT_EQ("my box:1", calls[1].fields.at("device_name"));
    EXPECT_EQ("/home/u/Photos", calls[1].fields.at("backup_set_local_folder"));
    EXPECT_EQ("12", calls[1].fields.at("backup_set_filestats"));
    EXPECT_EQ("1", calls[1].fields.at("send_email"));
    EXPECT_EQ("/x", calls[2].fields.at("path"));
}

TEST_F(SyncRoutes, EveryRouteWantsASession) {
    for (const char* path : {"/app/sync/getsyncfolderlist", "/app/sync/getsyncfolderstatusset", "/app/sync/getsyncdelta",
                             "/app/sync/recheckrecord", "/app/backup/addbackuprecord"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(401, synctest::send(server().baseUrl(), "POST", path, "path=%2Falice", "", "command").status);
    }
    // A refused request must leave no entry, so the session has to be checked before the call is
    // journaled.
    EXPECT_TRUE(model()->with([](SyncKnobs& k) { return k.calls.empty(); }));
}

TEST_F(SyncRoutes, AddedSharedAndTeamFoldersAreListedSyncedAndDownloadable) {
    testsrv::SyncFolder team;
    team.path = "/SHARED/team";
    team.teamFolder = true;
    team.teamFolderAccount = "teamacct";
    model()->addSyncFolder("alice", team);
    testsrv::SyncFolder external;
    external.path = "/EXTERNAL/net";
    model()->addSyncFolder("alice", external);
    server().writeFile("/SHARED/team/doc.txt", "team doc");
    // This folder lies next to the team folder but is not added as a sync folder. The checks
    // further down need it to show that access to /SHARED/team does not open the rest of /SHARED.
    server().writeFile("/SHARED/other/secret.txt", "no");

    Reply list = folderList();
    // The account's own folder comes first, and the added ones follow in the order they were
    // added. The lists below use the same positions.
    EXPECT_EQ((std::vector<std::string>{"/alice", "/SHARED/team", "/EXTERNAL/net"}), column(list, "name"));
    EXPECT_EQ((std::vector<std::string>{"0", "1", "0"}), column(list, "teamfolder"));
    EXPECT_EQ((std::vector<std::string>{"", "teamacct", ""}), column(list, "teamfolderaccount"));
    EXPECT_EQ((std::vector<std::string>{"0", "0", "0"}), column(list, "skipdetect"));

    Reply d = delta("/SHARED/team", "");
    EXPECT_EQ((std::vector<std::string>{"/SHARED/team", "/SHARED/team/doc.txt"}), column(d, "fullpath"));
    // The status set in the folder list and the one a full delta ends at must agree; otherwise a
    // client that has just synced would be told at once that there is more to fetch.
    EXPECT_EQ(list.records[1]->get("statusset"), d.metaField("remotestatus"));
    EXPECT_EQ("/SHARED", d.field(0, "parent"));

    // The status set request names paths, sync folders or folders inside them.
    server().makeFolder("/alice/docs");
    Reply sets = post("/app/sync/getsyncfolderstatusset",
                      "v=1&count=3&path1=%2FSHARED%2Fteam&path2=%2FSHARED%2Fother&path3=%2Falice%2Fdocs", "syncfolder");
    // Three paths were asked for and two are answered. /SHARED/other is left out without an error,
    // while /alice/docs is accepted because it lies inside a sync folder.
    EXPECT_EQ((std::vector<std::string>{"/SHARED/team", "/alice/docs"}), column(sets, "name"));
    EXPECT_EQ(list.records[1]->get("statusset"), sets.field(0, "statusset"));
    EXPECT_EQ("1", sets.field(0, "teamfolder"));
    EXPECT_EQ("1", sets.metaField("allowsync"));
    // For a folder that is not synced, the delta reports the refusal in its status field, whereas
    // the download below is refused with HTTP status 403.
    EXPECT_EQ("ERROR", delta("/SHARED/other", "").metaField("status"));

    EXPECT_EQ("team doc", post("/core/downloadfile", "filepath=%2FSHARED%2Fteam%2Fdoc.txt&filename=doc.txt").body);
    EXPECT_EQ(403, post("/core/downloadfile", "filepath=%2FSHARED%2Fother%2Fsecret.txt&filename=secret.txt").status);
}

// A server restarted on the same data folder hands out the same ids and
// status sets, and its versions go on from where they were.
TEST(SyncRestart, SecondServerOnTheSameDataFolderKeepsIdsAndStatusSets) {
    testsrv::TempDir data("syncrestart");
    testsrv::ServerOptions options;
    options.dataDir = data.path();
    testsrv::SyncFolder team;
    team.path = "/SHARED/t";
    team.teamFolder = true;
    team.teamFolderAccount = "tacct";
    std::string listXml, deltaXml, teamDelta;
    long long highest = 0;
    // Makes a new session on whichever server is asked, so no cookie is carried over from the
    // first server to the second.
    auto ask = [](testsrv::TestServer& server, const std::string& target, const std::string& body) {
        const std::string cookie = testsrv::TestServer::SESSION_COOKIE + "=" + server.createSession("alice");
        return synctest::send(server.baseUrl(), "POST", target, body, cookie, "record");
    };
    {
        // The block ends the life of the first server before the second one opens the same data
        // folder.
        testsrv::TestServer first(options);
        first.addAccount("alice", "secret");
        testsrv::syncModel(first)->addSyncFolder("alice", team);
        first.writeFile("/alice/a/b.txt", "b");
        first.writeFile("/SHARED/t/c.txt", "c");
        // Leaves a tombstone behind. A deleted file cannot be found again by looking through the
        // folder, so the second server has to get this record from what the first one saved.
        testsrv::syncModel(first)->remove("/alice/a/b.txt");
        listXml = ask(first, "/app/sync/getsyncfolderlist", "count=0").xml;
        deltaXml = ask(first, "/app/sync/getsyncdelta?path=%2Falice", "status=testserver,1;").xml;
        teamDelta = ask(first, "/app/sync/getsyncdelta?path=%2FSHARED%2Ft", "status=").xml;
        // Finds the highest update version handed out to alice's items, the point from which the
        // second server has to go on.
        for (const auto& item : testsrv::syncModel(first)->items("alice"))
            highest = std::max<long long>(highest, item.updateVersion);
    }
    testsrv::TestServer second(options);
    // The account is added again, but the team folder is not. The equal folder lists below show
    // that it was read back from the data folder.
    second.addAccount("alice", "secret");
    EXPECT_EQ(listXml, ask(second, "/app/sync/getsyncfolderlist", "count=0").xml);
    EXPECT_EQ(deltaXml, ask(second, "/app/sync/getsyncdelta?path=%2Falice", "status=testserver,1;").xml);
    EXPECT_EQ(teamDelta, ask(second, "/app/sync/getsyncdelta?path=%2FSHARED%2Ft", "status=").xml);
    second.writeFile("/alice/new.txt", "n");
    // Asks for what came after the highest version of the first server. The one record must be the
    // new file at highest + 1, so the restart neither starts the count again nor uses up a
    // version.
    Reply later = ask(second, "/app/sync/getsyncdelta?path=%2Falice", "status=testserver," + std::to_string(highest) + ";");
    ASSERT_EQ(1u, later.records.size());
    EXPECT_EQ(highest + 1, version(later.field(0, "updateversion")));
}

#ifdef TESTSERVER_PROGRAM
// Starts the program on a data folder and answers its base URL.
std::string startProgram(const std::string& data, std::unique_ptr<Poco::ProcessHandle>& handle) {
    Poco::Pipe out;
    // The caller needs the handle to stop the program, so it goes out through the parameter. It is
    // set even when no address line appears and the function returns an empty string.
    handle = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(
        TESTSERVER_PROGRAM,
        {"--port", "0", "--data", data, "--account", "bob:pw", "--team-folder", "bob:/SHARED/crew:crewacct",
         "--sync-folder", "bob:/EXTERNAL/nas"},
        nullptr, &out, nullptr));
    Poco::PipeInputStream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("listening on ", 0) == 0)
            return line.substr(13);
    }
    return std::string();
}

TEST(SyncProgram, RestartedOnTheSameDataFolderHandsOutTheSameIdsAndStatusSets) {
    testsrv::TempDir data("syncprog");
    // One list of reply texts per run: the folder list at index 0, then the deltas of /bob,
    // /SHARED/crew and /EXTERNAL/nas.
    std::vector<std::string> replies[2];
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::unique_ptr<Poco::ProcessHandle> handle;
        const std::string url = startProgram(data.path(), handle);
        ASSERT_FALSE(url.empty());
        // Only the first run adds files. The second finds them on disk and must give them the ids
        // and versions that the first run chose.
        if (run == 0) {
            // Another user's files, put straight into the data folder.
            Poco::File(data.path() + "/store/bob/d").createDirectories();
            std::ofstream(data.path() + "/store/bob/d/e.txt") << "e";
            // An ofstream makes no folders, so this line relies on the program having made
            // store/SHARED/crew when it started.
            std::ofstream(data.path() + "/store/SHARED/crew/f.txt") << "f";
        }
        // Sign in through the program's route; a fresh session per run.
        Poco::URI uri(url);
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        Poco::Net::HTTPRequest req("POST", "/core/loginguest", Poco::Net::HTTPMessage::HTTP_1_1);
        req.setContentType("application/x-www-form-urlencoded");
        const std::string body = "userid=bob&password=pw";
        req.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(req) << body;
        Poco::Net::HTTPResponse response;
        std::string ignored;
        // The body has to be read but is not needed; the session cookies are in the headers.
        Poco::StreamCopier::copyToString(session.receiveResponse(response), ignored);
        std::vector<Poco::Net::HTTPCookie> cookies;
        response.getCookies(cookies);
        std::string cookie;
        for (const auto& c : cookies)
            cookie += (cookie.empty() ? "" : "; ") + c.getName() + "=" + c.getValue();

        Reply list = synctest::send(url, "POST", "/app/sync/getsyncfolderlist", "count=0", cookie, "syncfolder");
        EXPECT_EQ((std::vector<std::string>{"/bob", "/SHARED/crew", "/EXTERNAL/nas"}), column(list, "name"));
        EXPECT_EQ((std::vector<std::string>{"0", "1", "0"}), column(list, "teamfolder"));
        EXPECT_EQ("crewacct", list.field(1, "teamfolderaccount"));
        replies[run].push_back(list.xml);
        for (const char* folder : {"/bob", "/SHARED/crew", "/EXTERNAL/nas"})
            replies[run].push_back(
                synctest::send(url, "POST", std::string("/app/sync/getsyncdelta?path=") + synctest::encode(folder),
                               "status=", cookie, "record")
                    .xml);
        // Index 1 is the delta of /bob. This makes sure that files put into the folder from
        // outside were noticed at all, since two equally empty replies would also compare equal.
        EXPECT_NE(std::string::npos, replies[run][1].find("<fullpath>/bob/d/e.txt</fullpath>"));
        Poco::Process::requestTermination(handle->id());
        // Waiting for the end matters beyond the exit code: the next run must not start on the
        // data folder while this program still uses it.
        EXPECT_EQ(0, handle->wait());
    }
    // Compares the whole XML texts, so a change in an id, a version, a status set or the order of
    // the records between the runs fails here.
    EXPECT_EQ(replies[0], replies[1]);
}

TEST(SyncProgram, RejectsBadSyncFolderOptions) {
    // The three wrong values are a sync folder without a path, a team folder without the account
    // after its second colon, and a sync folder with an empty user name.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--sync-folder", "bob"}, std::vector<std::string>{"--team-folder", "bob:/SHARED/x"},
          std::vector<std::string>{"--sync-folder", ":/SHARED/x"}}) {
        Poco::Pipe err;
        Poco::ProcessHandle handle = Poco::Process::launch(TESTSERVER_PROGRAM, args, nullptr, nullptr, &err);
        Poco::PipeInputStream in(err);
        std::string text;
        // Returns once the program has closed its error output, so the whole message is there
        // before the exit code is checked.
        Poco::StreamCopier::copyToString(in, text);
        EXPECT_EQ(2, handle.wait()) << args[1];
        EXPECT_NE(std::string::npos, text.find("USER:PATH")) << args[1];
    }
}
#endif

} // namespace
