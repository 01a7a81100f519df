// A connector's last error and flags used from several threads at once, as
// the jobs of a transfer pool use their shared connector.
#include "ConnectorHelpers.h"
#include "SignInHelpers.h"
#include "TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Puts one connector under use by several threads and checks that neither its error text nor its
// downloads get mixed up. The first test has four writers set and take error texts while a fifth
// thread copies the connector and reads its flags; a shared counter collects impossible results.
// The second signs in once, runs four downloads of different sizes through that connector, and
// compares each file's size and the running total. Results are read only after the threads that
// produce them are joined.
TEST(ConnectorState, LastErrorIsWholeWhenThreadsShareTheConnector) {
    Cirvault::CVConnector connector(conntest::settingsFor("http://127.0.0.1:9"), false, "test");
    std::vector<std::string> texts;
    for (int i = 0; i < 4; ++i)
        texts.push_back("error of writer " + std::to_string(i) + std::string(200, static_cast<char>('a' + i)));
    const std::set<std::string> known(texts.begin(), texts.end());

    std::atomic<int> torn{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 20000; ++n) {
                connector.setLastError(texts[i]);
                const std::string got = connector.getLastError();
                // An empty text is allowed, because taking the text empties it and another writer
                // may have taken it between this thread's set and get.
                if (!got.empty() && known.count(got) == 0)
                    ++torn;
            }
        });
    }
    // Readers of the flags and copies of the connector meanwhile.
    threads.emplace_back([&] {
        while (!stop) {
            Cirvault::CVConnector copy(connector);
            if (copy.isAuthenticated() || connector.isBadLogin() || connector.is2FARequired())
                ++torn;
        }
    });
    for (int i = 0; i < 4; ++i)
        threads[i].join();
    // The copying thread loops until this flag is set, so joining it first would never return;
    // setting it after the writers end keeps the copies going while they run.
    stop = true;
    threads.back().join();
    EXPECT_EQ(0, torn.load());

    // Taking the text empties it.
    connector.setLastError("once");
    EXPECT_EQ("once", connector.getLastError());
    EXPECT_EQ("", connector.getLastError());
}

namespace {
class SharedConnectorDownloads : public conntest::SignInFixture {};

TEST_F(SharedConnectorDownloads, EachDownloadJudgesOnlyItsOwnBytes) {
    testsrv::TempDir dir("shareddl");
    auto connector = std::make_shared<Cirvault::CVConnector>(settings, false, "test");
    ASSERT_TRUE(connector->Authenticate(true, true));
    const int n = 4;
    for (int i = 0; i < n; ++i)
        server().writeFile("/alice/f" + std::to_string(i), std::string(400000 + 1000 * i, static_cast<char>('a' + i)));

    std::vector<std::thread> threads;
    // One int per thread, sized before the threads start: a vector of bool would pack neighbouring
    // results together and make these writes race.
    std::vector<int> ok(n, 0);
    std::vector<std::string> errors(n);
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            const std::string name = "f" + std::to_string(i);
            ok[i] = connector->downloadFile("/alice/" + name, name, dir.file(name), errors[i], "sync") ? 1 : 0;
        });
    }
    for (auto& t : threads)
        t.join();
    Poco::Int64 total = 0;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(1, ok[i]) << errors[i];
        EXPECT_EQ(static_cast<Poco::UInt64>(400000 + 1000 * i), Poco::File(dir.file("f" + std::to_string(i))).getSize());
        total += 400000 + 1000 * i;
    }
    EXPECT_EQ(total, connector->getTotalDownloadedBytes());
}

} // namespace
