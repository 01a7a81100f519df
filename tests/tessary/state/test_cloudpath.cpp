/*
 * Checks the mapping between server paths and paths inside the local sync folder in both
 * directions, where an empty result means that a path maps nowhere. Table rows go through toLocal
 * and toRemote, which spread a Names set over the string arguments of CloudPath; tests that need
 * an unusual profile or account call CloudPath directly. The tables fix single answers, while the
 * round-trip tests feed the result of one direction into the other, so a changed rule in one
 * translation usually needs its counterpart in the other.
 */
#include "CloudPath.h"
#include "SyncRecordCompare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Orvane::Sync::CloudPath;
using testrec::ACCOUNT;
using testrec::NETWORK;
using testrec::PROFILE;
using testrec::TEAM;

namespace {

// The names the application core passes in.
struct Names {
    // The tables spell these values out as literals ("/user7/a" to "My Files/a"), so changing a
    // constant in testrec breaks rows here.
    std::string profile = PROFILE;
    std::string network = NETWORK;
    std::string team = TEAM;
    std::string account = ACCOUNT;
};

Names withNetwork(const std::string& network) {
    Names n;
    n.network = network;
    return n;
}

Names withTeam(const std::string& team) {
    Names n;
    n.team = team;
    return n;
}

Names withProfile(const std::string& profile) {
    Names n;
    n.profile = profile;
    return n;
}

// One table row, filled by position: a new field belongs after names, or the existing rows shift.
// Rows that leave out names get the default set, so a fourth value marks a row about an unusual
// name.
struct Case {
    std::string input;
    std::string expected;
    bool excludeNetwork;
    Names names = {};
};

// Puts a real zero byte between the two parts. A plain literal with \0 in it would be cut there on
// conversion to std::string, and the row would then test the harmless prefix. nul("/user7/a", "b")
// has ten characters, the ninth being the zero.
std::string nul(const std::string& before, const std::string& after) {
    return before + std::string(1, '\0') + after;
}

// The path sits between the profile and the network name. All five are strings, so a swapped pair
// would still compile and show up only as wrong results.
std::string toLocal(const std::string& remote, bool exclude = false, const Names& n = Names()) {
    return CloudPath::translateToLocalPath(n.profile, remote, n.network, n.team, n.account, exclude);
}

std::string toRemote(const std::string& local, bool exclude = false, const Names& n = Names()) {
    return CloudPath::translateToRemotePath(n.profile, local, n.network, n.team, n.account, exclude);
}

} // namespace

// The team account's share is told apart from other owners below /SHARED: "/SHARED/tfacct/x/y.txt"
// lands in "Team Folders/x/y.txt", while "/SHARED/bob/x" stays under "Shared with Me". The exclude
// flag empties /EXTERNAL paths and leaves the profile's own files mapped.
TEST(CloudPath, ServerToLocalTable) {
    const std::vector<Case> cases = {
        // roots and separators
        {"", "", false},
        {"/", "", false},
        {"///", "", false},
        {"/user7", "My Files", false},
        {"/user7/", "My Files", false},
        {"//user7//a///b/", "My Files/a/b", false},
        {"user7/a", "My Files/a", false},
        // shared with me and team folders
        {"/SHARED", "Shared with Me", false},
        {"/SHARED/", "Shared with Me", false},
        {"/SHARED/bob", "Shared with Me/bob", false},
        {"/SHARED/bob/x", "Shared with Me/bob/x", false},
        {"/SHARED/tfacct", "Team Folders", false},
        {"/SHARED/tfacct/x/y.txt", "Team Folders/x/y.txt", false},
        // network folders
        {"/EXTERNAL", "Network Folders", false},
        {"/EXTERNAL/x", "Network Folders/x", false},
        {"/EXTERNAL/x", "", true},
        {"/EXTERNAL", "", true},
        {"/user7/a", "My Files/a", true},
        // outside every root: compared byte-exact, case-sensitive
        {"/shared/x", "", false},
        {"/external/x", "", false},
        {"/other/x", "", false},
        {"/USER7/x", "", false},
        {"/user7x/a", "", false},
        // non-ASCII names pass through unchanged, without normalisation
        {"/user7/Résumé/日本語.txt", "My Files/Résumé/日本語.txt", false},
        {"/user7/e\xCC\x81t\xC3\xA9", "My Files/e\xCC\x81t\xC3\xA9", false},
        {"/SHARED/zoë/ß", "Shared with Me/zoë/ß", false},
        // names that only look like parent references are ordinary
        {"/user7/...", "My Files/...", false},
        {"/user7/..a/a..", "My Files/..a/a..", false},
        {"/user7/.hidden", "My Files/.hidden", false},
        // what a hostile server could send to escape the sync folder
        {"/user7/../../x", "", false},
        {"/user7/..", "", false},
        {"/user7/a/../../../etc/passwd", "", false},
        {"/user7/./a", "", false},
        {"/./user7/a", "", false},
        {"/../user7/a", "", false},
        {"/SHARED/..", "", false},
        {"/SHARED/../../x", "", false},
        {"/SHARED/tfacct/../../x", "", false},
        {"/EXTERNAL/..", "", false},
        {"/EXTERNAL/a/..", "", false},
        {nul("/user7/a", "b"), "", false},
        {nul("/user7/a", "/../x"), "", false},
        // a root without a usable local name maps nothing: its items would
        // land at the top of the sync folder, or above it
        {"/EXTERNAL/x", "", false, withNetwork("")},
        {"/EXTERNAL/My Files", "", false, withNetwork("")},
        {"/EXTERNAL", "", false, withNetwork("")},
        {"/EXTERNAL/x", "", false, withNetwork(".")},
        {"/EXTERNAL/x", "", false, withNetwork("..")},
        {"/EXTERNAL/x", "", false, withNetwork("a/b")},
        {"/user7/a", "My Files/a", false, withNetwork("")},
        {"/SHARED/tfacct/x", "", false, withTeam("")},
        {"/SHARED/tfacct/My Files/a", "", false, withTeam("")},
        {"/SHARED/tfacct", "", false, withTeam("")},
        {"/SHARED/tfacct/x", "", false, withTeam("..")},
        {"/SHARED/bob/x", "Shared with Me/bob/x", false, withTeam("")},
    };
    // The same input occurs in several rows, "/EXTERNAL/x" for instance with both exclude values
    // and four odd network names, so the message prints the settings to single out the failing
    // row. EXPECT lets the remaining rows run.
    for (const Case& c : cases)
        EXPECT_EQ(toLocal(c.input, c.excludeNetwork, c.names), c.expected)
            << "server path \"" << c.input << "\" exclude=" << c.excludeNetwork << " network \""
            << c.names.network << "\" team \"" << c.names.team << "\"";
}

// This direction accepts less than the first table. "/SHARED/bob" has a local path, yet "Shared
// with Me/bob" gives "", as do the bare team and network roots; only "My Files" maps back as a
// root. "Shared with Me/tfacct/x" is refused because that share has its local place under "Team
// Folders".
TEST(CloudPath, LocalToServerTable) {
    const std::vector<Case> cases = {
        {"", "", false},
        {"/", "", false},
        {"My Files", "/user7", false},
        {"My Files/", "/user7", false},
        {"My Files/a/b/", "/user7/a/b", false},
        {"/My Files//a", "/user7/a", false},
        {"Shared with Me", "", false},
        {"Shared with Me/bob", "", false},
        {"Shared with Me/bob/x", "/SHARED/bob/x", false},
        {"Shared with Me/tfacct/x", "", false},
        {"Team Folders", "", false},
        {"Team Folders/x", "/SHARED/tfacct/x", false},
        {"Team Folders/x/y", "/SHARED/tfacct/x/y", false},
        {"Network Folders", "", false},
        {"Network Folders/x", "/EXTERNAL/x", false},
        {"Network Folders/x", "", true},
        {"My Files/a", "/user7/a", true},
        {"my files/x", "", false},
        {"Other/x", "", false},
        {"My Filesx/a", "", false},
        {"My Files/Résumé/日本語.txt", "/user7/Résumé/日本語.txt", false},
        {"My Files/...", "/user7/...", false},
        // parent references and NUL bytes never map
        {"My Files/..", "", false},
        {"My Files/../../etc", "", false},
        {"My Files/./a", "", false},
        {"Shared with Me/bob/..", "", false},
        {"Team Folders/../x", "", false},
        {"Network Folders/../x", "", false},
        {nul("My Files/a", ""), "", false},
        // without a usable profile name My Files maps nowhere (never "//x")
        {"My Files/x", "", false, withProfile("")},
        {"My Files", "", false, withProfile("")},
        {"My Files/x", "", false, withProfile("..")},
        // without a network or team folder name nothing maps through them
        {"x", "", false, withNetwork("")},
        {"x/y", "", false, withNetwork("")},
        {"x/y", "", false, withTeam("")},
        {"My Files/x", "/user7/x", false, withNetwork("")},
        {"Shared with Me/bob/x", "/SHARED/bob/x", false, withTeam("")},
    };
    // "My Files/x" occurs with an empty profile, with ".." and with the default one, hence the
    // profile in the message.
    for (const Case& c : cases)
        EXPECT_EQ(toRemote(c.input, c.excludeNetwork, c.names), c.expected)
            << "local path \"" << c.input << "\" exclude=" << c.excludeNetwork << " profile \""
            << c.names.profile << "\"";
}

// A profile may be named like a server root. "/SHARED/x" then counts as the profile's own file and
// becomes "My Files/x", not "Shared with Me/x".
TEST(CloudPath, ProfileRuleComesBeforeTheServerRoots) {
    EXPECT_EQ(CloudPath::translateToLocalPath("SHARED", "/SHARED/x", NETWORK, TEAM, ACCOUNT, false),
              "My Files/x");
    // Passing true for exclusion shows that it does not reach a path already claimed by the
    // profile.
    EXPECT_EQ(CloudPath::translateToLocalPath("EXTERNAL", "/EXTERNAL/x", NETWORK, TEAM, ACCOUNT, true),
              "My Files/x");
    EXPECT_EQ(CloudPath::translateToLocalPath("jürgen", "/jürgen/a", NETWORK, TEAM, ACCOUNT, false),
              "My Files/a");
    EXPECT_EQ(CloudPath::translateToRemotePath("jürgen", "My Files/a", NETWORK, TEAM, ACCOUNT, false),
              "/jürgen/a");
}

// One local name stands for two server roots here, so the way back needs a precedence, and the
// team rule wins. From the server side the root itself decides, so "/EXTERNAL/x" still finds its
// folder name.
TEST(CloudPath, SameTeamAndNetworkFolderNameMapsByTeamRule) {
    const std::string both = "Shared Space";
    EXPECT_EQ(CloudPath::translateToRemotePath(PROFILE, "Shared Space/x", both, both, ACCOUNT, false),
              "/SHARED/tfacct/x");
    EXPECT_EQ(CloudPath::translateToLocalPath(PROFILE, "/EXTERNAL/x", both, both, ACCOUNT, false),
              "Shared Space/x");
}

TEST(CloudPath, WithoutTeamFolderAccountNoTeamFolderMaps) {
    // With the default empty account, owners' shares stay under Shared with
    // Me and the team folder root maps to nothing (never "/SHARED//x").
    EXPECT_EQ(CloudPath::translateToLocalPath(PROFILE, "/SHARED/x", NETWORK, TEAM, "", false),
              "Shared with Me/x");
    EXPECT_EQ(CloudPath::translateToRemotePath(PROFILE, "Team Folders/x", NETWORK, TEAM, "", false), "");
    EXPECT_EQ(CloudPath::translateToRemotePath(PROFILE, "Shared with Me/bob/x", NETWORK, TEAM, "", false),
              "/SHARED/bob/x");
}

// Bare roots are left out because some map in one direction only: "/EXTERNAL" gives "Network
// Folders", for which toRemote answers "".
TEST(CloudPath, ItemsBelowTheRootsRoundTrip) {
    const std::vector<std::string> serverPaths = {
        "/user7/a", "/user7/a/b c/d.txt", "/SHARED/bob/x", "/SHARED/bob/x/y",
        "/SHARED/tfacct/t", "/EXTERNAL/n/m", "/user7/Ünïcode/名前",
    };
    for (const std::string& server : serverPaths) {
        std::string local = toLocal(server);
        // Stops the test here, since an empty local path would leave nothing to translate back.
        ASSERT_FALSE(local.empty()) << server;
        // Local results are relative to the sync folder, so a leading slash would be wrong.
        EXPECT_EQ(local.find('/') == 0, false) << local;
        EXPECT_EQ(toRemote(local), server) << local;
    }
}

// Whatever the configured names, a local path that a server path maps to
// leads back to that server path alone: two server items never share one
// local file.
TEST(CloudPath, MappedServerPathsComeBackWhateverTheNames) {
    // Several items are named like a local root. If an empty team name were simply dropped,
    // "/SHARED/tfacct/My Files/a" would become "My Files/a", which already belongs to "/user7/a".
    const std::vector<std::string> serverPaths = {
        "/user7/a", "/user7/My Files/a", "/SHARED/bob/x", "/SHARED/tfacct/t",
        "/SHARED/tfacct/My Files/a", "/SHARED/tfacct/Shared with Me/bob/x", "/EXTERNAL/n/m",
        "/EXTERNAL/My Files/a", "/EXTERNAL/Team Folders/x",
    };
    const std::vector<Names> variants = {Names(), withNetwork(""), withTeam(""), withNetwork("."),
                                         withTeam(".."), withTeam("a/b")};
    for (const Names& names : variants) {
        for (const std::string& server : serverPaths) {
            const std::string local = toLocal(server, false, names);
            // Refusing to map is an accepted answer here; ServerToLocalTable fixes which paths are
            // refused. Skipping also keeps local[0] below on a real character.
            if (local.empty())
                continue;
            EXPECT_NE('/', local[0]) << server;
            EXPECT_EQ(server, toRemote(local, false, names))
                << server << " -> " << local << " (network \"" << names.network << "\", team \""
                << names.team << "\")";
        }
    }
}

TEST(CloudPath, StdAndNativeFormsAreTheIdentity) {
    // The backslash stays an ordinary character and the trailing slash survives, whereas the
    // translate functions drop it. Each element is written as std::string so that the list has a
    // single type.
    for (const std::string& p : {std::string(), std::string("My Files/a\\b"), std::string("/user7/x/")}) {
        EXPECT_EQ(CloudPath::convertToStdPath(p), p);
        EXPECT_EQ(CloudPath::convertToNativePath(p), p);
    }
}
