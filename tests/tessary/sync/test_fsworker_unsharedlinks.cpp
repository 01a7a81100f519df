// The removal of a share taken away ("removeunshared" "1") where a link the
// scan does not follow stands in the way: the user moved the share's local
// folder, or a folder of it, to another place of the sync folder and left a
// link to it at the old place (a link into the sync folder), or put a hidden
// link to a folder outside into it. Whether the link lies inside the swept
// folder, is the swept folder itself or stands above it ("Shared with Me"),
// the remover never acts on it nor through it: the link stays, the files it
// leads to stay (though a moved one still has the size and time of its
// record under the old place), and the folder is told as kept for the link.
// The real worker against the test server, with a real "syncclient.db".
#include "LocalPassTestSupport.h"

#include "LogCapture.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace Orvane::Sync;

namespace {

class UnsharedLinks : public sendtest::LocalPassFixture {
protected:
    std::string at(const std::string& relative) const { return m_syncDir->path() + "/" + relative; }
    static std::string linkTarget(const std::string& path) {
        char text[4096];
        const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
        return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string("(no link)");
    }
};

TEST_F(UnsharedLinks, NothingIsRemovedOnOrThroughALinkTheScanDoesNotFollow) {
    struct Case {
        const char* what;
        std::string link;  // below the sync folder
        bool moved;        // what stood there moved to "Elsewhere/<name>" (else a hidden link to a folder outside)
        std::string kept;  // the folder told as kept
        std::string why;   // the reason it names
    };
    const std::vector<Case> cases = {
        {"a link inside the swept folder", "Shared with Me/bob/proj/sub", true, "Shared with Me/bob",
         "proj/sub (a link that is not synced)"},
        {"the swept folder a link", "Shared with Me/bob", true, "Shared with Me/bob",
         "Shared with Me/bob (a link that is not synced)"},
        {"a link above the swept folder", "Shared with Me", true, "Shared with Me/bob",
         "Shared with Me/bob (behind the link Shared with Me, which is not synced)"},
        {"a hidden link inside the swept folder to a folder outside", "Shared with Me/bob/proj/.outside", false,
         "Shared with Me/bob", "proj/.outside (a link that is not synced)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        {
            testsrv::TempDir outside("outside");
            Poco::File(outside.file("own")).createDirectories();
            writeText(outside.file("own/x.txt"), "outside");
            model().addSyncFolder(USER, {"/SHARED/bob/proj", false, "", false});
            model().write("/SHARED/bob/proj/a.txt", "aaa");
            model().write("/SHARED/bob/proj/sub/c.txt", "ccc");
            std::unique_ptr<sendtest::SendWorker> worker = makeSender({{"removeunshared", "1"}});
            cycle(*worker);
            ASSERT_EQ("ccc", contentOf(at("Shared with Me/bob/proj/sub/c.txt")));
            ASSERT_EQ("aaa", contentOf(at("Shared with Me/bob/proj/a.txt")));
            ASSERT_TRUE(m_db->getFSSyncRecordFromLocalFullPath("Shared with Me/bob/proj/sub/c.txt"));

            // Moved with its times (the records still fit its files), a link
            // left at its place; or a hidden link to a folder outside. Then
            // the share is taken away.
            std::string target = outside.file("own");
            // The files behind the link, as reached through it.
            std::vector<std::pair<std::string, std::string>> behind = {{c.link + "/x.txt", "outside"}};
            if (c.moved) {
                target = at("Elsewhere/" + c.link.substr(c.link.rfind('/') + 1));
                Poco::File(at("Elsewhere")).createDirectories();
                ASSERT_EQ(0, ::rename(at(c.link).c_str(), target.c_str()));
                behind = {{"Shared with Me/bob/proj/sub/c.txt", "ccc"}};
                if (c.link != "Shared with Me/bob/proj/sub")
                    behind.emplace_back("Shared with Me/bob/proj/a.txt", "aaa");
            }
            ASSERT_EQ(0, ::symlink(target.c_str(), at(c.link).c_str()));
            for (const auto& file : behind)
                ASSERT_EQ(file.second, contentOf(at(file.first))) << file.first;
            model().removeSyncFolder(USER, "/SHARED/bob/proj");
            server().clearJournal();
            testfe::clearPostedEvents();

            testsrv::LogCapture log("Sync");
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round);
                cycle(*worker);
                EXPECT_EQ(target, linkTarget(at(c.link)));
                for (const auto& file : behind)
                    EXPECT_EQ(file.second, exists(at(file.first)) ? contentOf(at(file.first)) : "(missing)")
                        << file.first;
                EXPECT_EQ(0u, uploads());
                EXPECT_EQ(0u, deletes());
            }
            EXPECT_EQ("outside", contentOf(outside.file("own/x.txt")));
            // Never tried: no removal was refused at the door for the link.
            EXPECT_EQ(0u, log.count("Refused acting on a link")) << log.text();
            EXPECT_EQ(0u, log.count("Refused going through a link")) << log.text();
            std::size_t told = 0;
            for (const std::string& notice : notices()) {
                if (notice.find(at(c.kept) + ":") != std::string::npos) {
                    ++told;
                    EXPECT_NE(std::string::npos, notice.find(c.why)) << notice;
                }
            }
            EXPECT_EQ(1u, told);
        }
        TearDown();
    }
}

} // namespace
