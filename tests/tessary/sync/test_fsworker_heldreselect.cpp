// A sync folder deselected while one of its files is held back (its newer
// server version could not be fetched) and selected again: the copy left in
// place is the old version the sync placed, not the user's, so the server's
// version takes its place once it can be fetched, without a conflict copy,
// also over a restart. A copy the user changed since its record stays,
// with the server's version beside it. The real worker's cycles against the
// test server, with its download faults, a real "syncclient.db" and real
// folders; the selection is the limited sync's list of paths.
#include "LocalPassTestSupport.h"

#include "FSHeldRecords.h"
#include "RoutesDownloadFaults.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Orvane::Sync;

namespace {

class HeldReselect : public sendtest::LocalPassFixture {
protected:
    testsrv::DownloadFaults& faults() { return *testsrv::downloadFaults(server()); }

    void select(const std::vector<std::string>& paths) {
        m_db->clearAllLimitPaths();
        m_db->addLimitPaths(paths);
    }

    // The names in the local folder whose content is content.
    std::vector<std::string> holding(const std::string& folder, const std::string& content) {
        std::vector<std::string> found;
        for (const std::string& name : namesIn(folder)) {
            if (contentOf(local(folder + "/" + name)) == content)
                found.push_back(name);
        }
        return found;
    }
};

TEST_F(HeldReselect, AHeldFileOfAFolderSelectedAgainGetsTheServersVersionUnlessTheUserChangedIt) {
    struct Case {
        const char* folder;
        bool restart;         // the worker is started afresh while the folder is deselected
        const char* userEdit; // written over the held file while deselected; none when null
    };
    const Case cases[] = {
        {"Untouched", false, nullptr},
        {"Restarted", true, nullptr},
        {"Edited", false, "the user's own version"},
    };
    m_db->setConfigValue("APP", "LIMITSYNC", "1");
    model().write("/alice/Keep/k.txt", "kept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = c.folder;
        const std::string a = "/alice/" + folder + "/a.txt";
        model().write(a, "first");
        model().write("/alice/" + folder + "/b.txt", "plain");
        select({"/alice/" + folder, "/alice/Keep"});
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        cycle(*worker);
        ASSERT_EQ("first", contentOf(local(folder + "/a.txt")));
        ASSERT_EQ("plain", contentOf(local(folder + "/b.txt")));

        model().write(a, "the server's newer");
        faults().set(a, 500);
        cycle(*worker);
        ASSERT_EQ(1u, heldCount());
        ASSERT_EQ("first", contentOf(local(folder + "/a.txt")));

        select({"/alice/Keep"});
        afterPause();
        cycle(*worker);
        EXPECT_EQ(0u, heldCount());
        if (c.userEdit)
            writeText(local(folder + "/a.txt"), c.userEdit);
        if (c.restart) {
            worker.reset();
            worker = makeSender();
        }

        faults().clear();
        select({"/alice/" + folder, "/alice/Keep"});
        afterPause();
        cycle(*worker);
        cycle(*worker);
        if (c.userEdit) {
            // Both versions: the user's as the file, the server's beside it.
            EXPECT_EQ(c.userEdit, contentOf(local(folder + "/a.txt")));
            EXPECT_EQ(3u, namesIn(folder).size());
            EXPECT_EQ(1u, holding(folder, "the server's newer").size());
        } else {
            EXPECT_EQ("the server's newer", contentOf(local(folder + "/a.txt")));
            EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), namesIn(folder));
            EXPECT_EQ("the server's newer", server().readFile(a));
        }
        EXPECT_EQ("plain", contentOf(local(folder + "/b.txt")));
        EXPECT_EQ(0u, heldCount());
    }
}

} // namespace
