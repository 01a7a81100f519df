// Whether two server URLs name one server: as stored (the scheme compared)
// and as a folder's marker is compared (http and https of one address are
// one server, on their own ports or on one port), each pair both ways.
#include "ServerURL.h"

#include "ServerURLCases.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;

TEST(ServerURLCompare, EachPairIsOneServerOrTwo) {
    for (const serverurltest::ServerPair& p : serverurltest::serverPairs()) {
        SCOPED_TRACE(std::string(p.name) + ": " + p.first + " / " + p.second);
        EXPECT_EQ(p.oneServer, sameServerEitherScheme(p.first, p.second));
        EXPECT_EQ(p.oneServer, sameServerEitherScheme(p.second, p.first));
        EXPECT_EQ(p.oneServerAsStored, sameServerURL(p.first, p.second));
        EXPECT_EQ(p.oneServerAsStored, sameServerURL(p.second, p.first));
    }
}
