// A connector's last error and flags used from several threads at once, as
// the jobs of a transfer pool use their shared connector.
#include "ConnectorHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
    stop = true;
    threads.back().join();
    EXPECT_EQ(0, torn.load());

    // Taking the text empties it.
    connector.setLastError("once");
    EXPECT_EQ("once", connector.getLastError());
    EXPECT_EQ("", connector.getLastError());
}
