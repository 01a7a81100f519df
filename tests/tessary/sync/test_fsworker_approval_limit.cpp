// Delete and change approval at its limit, with the real worker against the
// test server: a share of removals and edits that reaches the approval
// percentage exactly waits for the user; one change fewer is sent at once.
// Removals are deleted files and files cut to zero bytes, changes edited
// files; at most 50 synced files never wait. The question's count is every
// file and folder deleted or changed, each once.
#include "LocalPassTestSupport.h"

#include "FSEvents.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

using namespace Orvane::Sync;
using sendtest::SendWorker;

namespace {

struct LimitCase {
    const char* name;
    int files;              // synced files "f<i>.txt"
    std::string percent;    // "deleteapprovalpct"; "" for the default 10
    int deleted;            // the first files deleted
    int emptied;            // the next ones cut to zero bytes
    int edited;             // the next ones given new content
    bool asks;              // the pass waits for approval
};

class ApprovalLimit : public sendtest::LocalPassFixture {
protected:
    static std::vector<int> approvalRequests() {
        std::vector<int> out;
        for (const testfe::PostedEvent& e : workertest::eventsOfType(DEL_CONFIRM))
            out.push_back(e.value);
        return out;
    }
    static std::string name(int i) { return "f" + std::to_string(i) + ".txt"; }
    // The server's copy of a synced file; "" when it is gone.
    std::string onServer(int i) {
        const std::string path = "/alice/" + name(i);
        return server().exists(path) ? server().readFile(path) : std::string();
    }
};

TEST_F(ApprovalLimit, AtTheLimitThePassAsksAndBelowItSends) {
    const std::vector<LimitCase> cases = {
        {"6 deletions among 60: exactly 10 %", 60, "", 6, 0, 0, true},
        {"5 deletions among 60: 8 %", 60, "", 5, 0, 0, false},
        {"7 deletions among 60: 11 %", 60, "", 7, 0, 0, true},
        {"6 edits among 60: exactly 10 %", 60, "", 0, 0, 6, true},
        {"3 deletions, 2 emptied, 1 edit among 60: exactly 10 %", 60, "", 3, 2, 1, true},
        {"3 deletions, 2 emptied among 60: 8 %", 60, "", 3, 2, 0, false},
        {"12 deletions among 60 at 20 %: exactly 20 %", 60, "20", 12, 0, 0, true},
        {"11 deletions among 60 at 20 %: 18 %", 60, "20", 11, 0, 0, false},
        {"10 deletions among 50 files: never asked", 50, "", 10, 0, 0, false},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        {
            RecordMap::Map extra;
            if (!c.percent.empty())
                extra["deleteapprovalpct"] = c.percent;
            auto worker = makeSender(extra);
            std::vector<std::string> names;
            for (int i = 0; i < c.files; ++i)
                names.push_back(name(i));
            syncServerFiles(*worker, names);

            int i = 0;
            for (int k = 0; k < c.deleted; ++k, ++i)
                Poco::File(local(name(i))).remove();
            for (int k = 0; k < c.emptied; ++k, ++i)
                writeText(local(name(i)), "");
            for (int k = 0; k < c.edited; ++k, ++i) {
                writeText(local(name(i)), "edited on this machine");
                setTime(local(name(i)), 1700000000 + i);
            }
            const int changes = c.deleted + c.emptied + c.edited;
            testfe::clearPostedEvents();
            server().clearJournal();

            cycle(*worker);
            if (c.asks) {
                EXPECT_EQ(std::vector<int>{changes}, approvalRequests());
                EXPECT_EQ(0u, deletes());
                EXPECT_EQ(0u, uploads());
                for (int k = 0; k < changes; ++k)
                    EXPECT_EQ("server", onServer(k)) << name(k);
            } else {
                EXPECT_TRUE(approvalRequests().empty());
                EXPECT_EQ(static_cast<std::size_t>(c.deleted), deletes());
                EXPECT_EQ(static_cast<std::size_t>(c.emptied + c.edited), uploads());
                for (int k = 0; k < c.deleted; ++k)
                    EXPECT_EQ("", onServer(k)) << name(k);
            }
            EXPECT_EQ("server", onServer(changes));
        }
        TearDown();
    }
}

// A deleted tree among 200 synced files: the question counts every file
// and every folder the server would lose, each once (a folder and the items
// in it are separate items, none counted twice); whether the pass waits is
// still decided by the share of files, so the folders never make a pass
// wait that the files alone would not.
TEST_F(ApprovalLimit, ADeletedTreeIsCountedAsItsFilesAndFoldersEachOnce) {
    struct TreeCase {
        const char* name;
        std::vector<std::string> removedFolders; // local folders removed whole
        int looseDeleted;                        // loose files deleted
        int asked;                               // the question's count; 0 for none
    };
    // "Tree" holds 10 files, "Tree/A" 15 more and "Tree/A/B" 15 more: 40
    // files in 3 folders. 160 loose files beside it: 200 synced files.
    const std::vector<TreeCase> cases = {
        {"the tree and 10 loose files: 50 files (25 %), 3 folders", {"Tree"}, 10, 53},
        {"Tree/A/B and 4 loose files: 19 files (9 %), 1 folder", {"Tree/A/B"}, 4, 0},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        {
            auto worker = makeSender();
            std::vector<std::string> names;
            for (int i = 0; i < 10; ++i)
                names.push_back("Tree/t" + std::to_string(i) + ".txt");
            for (int i = 0; i < 15; ++i) {
                names.push_back("Tree/A/a" + std::to_string(i) + ".txt");
                names.push_back("Tree/A/B/b" + std::to_string(i) + ".txt");
            }
            for (int i = 0; i < 160; ++i)
                names.push_back(name(i));
            syncServerFiles(*worker, names);

            for (const std::string& folder : c.removedFolders)
                Poco::File(local(folder)).remove(true);
            for (int i = 0; i < c.looseDeleted; ++i)
                Poco::File(local(name(i))).remove();
            // What the server would lose: the items once at or below the
            // removed folders, and the loose files.
            std::vector<std::string> gone;
            for (const std::string& path : {std::string("Tree"), std::string("Tree/A"), std::string("Tree/A/B")})
                if (!exists(local(path)))
                    gone.push_back(path);
            for (const std::string& path : names)
                if (!exists(local(path)))
                    gone.push_back(path);
            testfe::clearPostedEvents();
            server().clearJournal();

            cycle(*worker);
            if (c.asked > 0) {
                EXPECT_EQ(static_cast<std::size_t>(c.asked), gone.size());
                EXPECT_EQ(std::vector<int>{c.asked}, approvalRequests());
                EXPECT_EQ(0u, deletes());
                for (const std::string& path : gone)
                    EXPECT_TRUE(server().exists("/alice/" + path)) << path;

                // The Yes to that count lets exactly those items go.
                worker->changesApproved(c.asked);
                worker->drainQueue();
                cycle(*worker);
                EXPECT_EQ(std::vector<int>{c.asked}, approvalRequests());
            } else {
                EXPECT_TRUE(approvalRequests().empty());
            }
            for (const std::string& path : gone)
                EXPECT_FALSE(server().exists("/alice/" + path)) << path;
            for (const std::string& path : names) {
                if (exists(local(path))) {
                    EXPECT_EQ("server", server().readFile("/alice/" + path)) << path;
                }
            }
        }
        TearDown();
    }
}

} // namespace
