// The client's identity: the friendly name made from the node name (or
// the name pool) and the client id, each made once and kept.
#include "EngineTestSupport.h"

#include <Poco/UUID.h>

#include <gtest/gtest.h>

#include <regex>

using namespace Orvane::Sync;
using enginetest::EngineFixture;

namespace {

std::string friendlyName(FSAppRunner& engine) {
    return engine.m_syncDB->getConfigValue("config", "friendlyname", "<none>");
}

std::string clientId(FSAppRunner& engine) {
    return engine.m_syncDB->getConfigValue("config", "hostname", "<none>");
}

// The "Client ID: " values of the log, in order.
std::vector<std::string> loggedClientIds(const std::vector<std::string>& messages) {
    std::vector<std::string> out;
    const std::string prefix = "Client ID: ";
    for (const std::string& m : messages) {
        if (m.compare(0, prefix.size(), prefix) == 0)
            out.push_back(m.substr(prefix.size()));
    }
    return out;
}

} // namespace

TEST_F(EngineFixture, FriendlyNameKeepsTheNodeNamesLettersAndDigits) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"my-pc.local", "mypclocal"},
        {"Build_Box-07", "BuildBox07"},
        {"caf\xC3\xA9-1", "caf1"}, // bytes with the high bit set are dropped
    };
    int n = 0;
    for (const auto& c : cases) {
        FSAppRunner::setNodeNameSource([&] { return c.first; });
        const std::string data = dataFolder() + std::to_string(++n);
        FSAppRunner engine(m_dir.file("program"), data, syncFolder(), "trace", true);
        EXPECT_EQ(c.second, friendlyName(engine)) << c.first;
    }
}

TEST_F(EngineFixture, NodeNameWithoutLettersOrDigitsGivesAPoolNameAndThreeNumbers) {
    FSAppRunner::setNodeNameSource([] { return std::string("--.\xC3\xA9_"); });
    std::string alternatives;
    for (const std::string& name : gMyHostNames)
        alternatives += (alternatives.empty() ? "" : "|") + name;
    // Three numbers below 2^31 without separators: 3 to 30 digits.
    const std::regex pattern("(" + alternatives + ")[0-9]{3,30}");
    auto engine = construct();
    const std::string name = friendlyName(*engine);
    EXPECT_TRUE(std::regex_match(name, pattern)) << name;
    EXPECT_EQ(1, countPrefix(logMessages(), "Friendly Name: " + name)) << logText();
}

TEST_F(EngineFixture, IdentityIsMadeOnceAndKept) {
    FSAppRunner::setNodeNameSource([] { return std::string("my-pc.local"); });
    std::string firstId;
    {
        auto engine = construct();
        firstId = clientId(*engine);
    }
    // Valid UUID text.
    EXPECT_EQ(firstId, Poco::UUID(firstId).toString());

    FSAppRunner::setNodeNameSource([] { return std::string("renamed-host"); });
    auto engine = construct();
    EXPECT_EQ("mypclocal", friendlyName(*engine));
    EXPECT_EQ(firstId, clientId(*engine));
    EXPECT_EQ(std::vector<std::string>({firstId, firstId}), loggedClientIds(logMessages())) << logText();
}
