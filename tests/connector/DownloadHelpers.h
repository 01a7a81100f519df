// Fixture and helpers shared by the download tests: a test server with a
// signed-in account, a local folder to download into, and file contents
// that differ at every position.
#pragma once

#include "BandwidthLimiter.h"
#include "ConnectorHelpers.h"
#include "RoutesDownload.h"
#include "ServerFixture.h"
#include "TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace dltest {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes from a seeded generator: a shifted or repeated block shows up.
inline std::string randomBytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(gen() & 0xFF);
    return s;
}

inline std::string readLocal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool localExists(const std::string& path) {
    return Poco::File(path).exists();
}

// Polls until pred holds or the time is up.
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

inline Cirvault::BandwidthLimiter& limiter() {
    return *Cirvault::BandwidthLimiter::getBWLimiterInstance();
}

// Sets the process-wide download limit in KiB/s (starting the limiter the
// first time); -1 lifts it.
inline void setDownloadLimit(Poco::Int64 kib) {
    if (!limiter().isInitialized())
        limiter().initBWLimiter(1, -1, kib);
    else
        limiter().setMaxBWLimitForDownload(kib);
}

class DownloadTest : public testsrv::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        m_local = std::make_unique<testsrv::TempDir>("download");
        m_sessionId = server().createSession(USER);
    }

    void TearDown() override {
        // The limiter is process-wide: leave it unlimited for the next test.
        if (limiter().isInitialized())
            limiter().setMaxBWLimitForDownload(-1);
        ServerFixture::TearDown();
        m_local.reset();
    }

    // A connector signed in as alice (or with the given session id).
    std::unique_ptr<Cirvault::CVConnector> signedIn(const std::string& sessionId = std::string()) {
        return std::make_unique<Cirvault::CVConnector>(
            conntest::settingsFor(server().baseUrl()), false, "Tessary",
            conntest::cookies({{testsrv::TestServer::SESSION_COOKIE, sessionId.empty() ? m_sessionId : sessionId},
                               {testsrv::TestServer::USER_COOKIE, USER}}));
    }

    // Stores content at a server path and answers it.
    std::string put(const std::string& serverPath, std::size_t size, unsigned seed = 7) {
        std::string content = randomBytes(size, seed);
        server().writeFile(serverPath, content);
        return content;
    }

    std::string local(const std::string& name) const { return m_local->file(name); }

    std::unique_ptr<testsrv::TempDir> m_local;
    std::string m_sessionId;
};

} // namespace dltest
