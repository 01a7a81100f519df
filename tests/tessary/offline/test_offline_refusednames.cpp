// Server items whose names the sync folder's scan refuses (control and
// format characters, line and paragraph separators) in an offline job's
// listings: each is skipped alone with one error entry per run showing it
// escaped, nothing of it or below it is written, an item renamed into such
// a name stays here, and the files beside them arrive. A listed path that
// goes through a folder of such a name is refused the same way.
#include "OfflineJobTestSupport.h"
#include "ShareModel.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Orvane::Sync;
using offlinejobtest::OfflineJobFixture;

namespace {

class OfflineRefusedNames : public OfflineJobFixture {
protected:
    void storeFile(const std::string& path, const std::string& content) {
        const std::string at = server().storePath(path);
        Poco::File(Poco::Path(at).parent()).createDirectories();
        Poco::FileOutputStream out(at);
        out << content;
    }

    std::size_t errorsHolding(const std::string& text) {
        FSActivityList list;
        EXPECT_TRUE(db->activityCollectionGet(list, "", FSActivity::TYPE_ERROR));
        std::size_t n = 0;
        for (const auto& a : list)
            n += a->getMessage().find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_F(OfflineRefusedNames, EachIsSkippedAloneAndNothingOfItIsWritten) {
    storeFile("/alice/Odd/a.txt", "aaaa");
    storeFile("/alice/Odd/b.txt", "bbbb");
    auto job = storeJob("/alice/Odd", local("odd"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    runJob(job);
    ASSERT_EQ("bbbb", TempFolder::slurp(job.localPath + "/b.txt"));

    struct Refused {
        std::string name;
        std::string shown;
    };
    const std::vector<Refused> refused = {
        {"real\nnewline.txt", "real\\nnewline.txt"},
        {"real\ttab.txt", "real\\ttab.txt"},
        {"real\x7f" "del.txt", "real\\x7Fdel.txt"},
        {"real\xC2\x85nel.txt", "real\\u0085nel.txt"},
        {"real\xE2\x80\xA8ls.txt", "real\\u2028ls.txt"},
        {"real\xE2\x80\xAEgpj.exe", "real\\u202Egpj.exe"},
        // Invisible format characters: the entry must not read as "real12-ab.txt".
        {"real12-a\xE2\x80\x8B" "b.txt", "real12-a\\u200Bb.txt"},
        {"real\xEF\xBB\xBF" "bom.txt", "real\\uFEFFbom.txt"},
        {"real\xC2\xAD" "shy.txt", "real\\u00ADshy.txt"},
        {"dir\ttab", "dir\\ttab"},
    };
    for (const Refused& r : refused)
        storeFile("/alice/Odd/" + r.name + (r.name == "dir\ttab" ? "/inner.txt" : ""), "refused");
    // Renamed on the server into a refused name: the copy here stays.
    Poco::File(server().storePath("/alice/Odd/b.txt")).renameTo(server().storePath("/alice/Odd/b\tx.txt"));
    storeFile("/alice/Odd/control.txt", "after them");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("run " + std::to_string(round + 2));
        server().clearJournal();
        runJob(job);
        const std::map<std::string, std::string> expected = {
            {"a.txt", "aaaa"}, {"b.txt", "bbbb"}, {"control.txt", "after them"}};
        EXPECT_EQ(expected, offlinejobtest::treeOf(job.localPath));
        for (const Refused& r : refused)
            EXPECT_EQ(std::size_t(round + 1), errorsHolding("/alice/Odd/" + r.shown + " (name " + r.shown + ")"))
                << r.shown;
        EXPECT_EQ(std::size_t(round + 1), errorsHolding("/alice/Odd/b\\tx.txt (name b\\tx.txt)"));
        EXPECT_EQ(0u, errorsHolding("inner.txt"));
        EXPECT_EQ(round == 0 ? 1u : 0u, server().requestCount("/core/downloadfile"));
        EXPECT_EQ(0u, changingRequests());
    }
}

// Listing entries whose own names are fine but whose paths go through a
// folder of a refused name (a listing names whole paths): each is skipped
// alone with an entry naming that folder escaped, no folder of that name is
// made here and nothing is fetched for them; the file beside them arrives.
TEST_F(OfflineRefusedNames, AnEntryBehindARefusedFolderIsSkippedAlone) {
    struct Refused {
        std::string folder; // below /alice/Odd
        std::string shown;
    };
    const std::vector<Refused> refused = {
        {"bad\nfolder", "bad\\nfolder"},
        {"rlo\xE2\x80\xAEredlof", "rlo\\u202Eredlof"},
        {"ok/in\nner", "in\\nner"},
    };
    storeFile("/alice/Odd/a.txt", "aaaa");
    std::vector<testsrv::Fields> listed;
    for (const Refused& r : refused) {
        const std::string folder = "/alice/Odd/" + r.folder;
        storeFile(folder + "/x.txt", "xx");
        listed.push_back({{"path", folder + "/x.txt"},
                          {"dirpath", folder},
                          {"name", "x.txt"},
                          {"type", "file"},
                          {"fullsize", "2"},
                          {"modifiedepoch", "1600000000"}});
    }
    testsrv::shareModel(server())->with([&](testsrv::ShareData& d) { d.rawListingEntries["/alice/Odd"] = listed; });
    auto job = storeJob("/alice/Odd", local("odd"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);

    runJob(job);

    // "ok" is an ordinary server folder and comes down; nothing below it does.
    const std::map<std::string, std::string> expected = {{"a.txt", "aaaa"}, {"ok", "dir"}};
    EXPECT_EQ(expected, offlinejobtest::treeOf(job.localPath));
    for (const Refused& r : refused)
        EXPECT_EQ(1u, errorsHolding("): the folder " + r.shown + " on its path holds characters")) << r.shown;
    EXPECT_EQ(1u, server().requestCount("/core/downloadfile"));
    EXPECT_EQ(0u, changingRequests());
}

} // namespace
