// Administrator defaults: an empty store on this system, the expansion of the
// user-name and home variables with and without USER in the environment, and
// the property-list reader on a small file.
#include "CVConnectorDefaultCfg.h"

#include "TempDir.h"

#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

using Cirvault::CVDefaultCfg;

namespace {

// Sets or unsets USER for the scope and restores what was there.
class ScopedUser {
public:
    // USER belongs to the whole process, so the old value is copied into a string before setenv
    // can invalidate the pointer getenv gave. Passing nullptr removes the variable, which is not
    // the same as setting it to an empty text.
    explicit ScopedUser(const char* value) {
        const char* old = std::getenv("USER");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        if (value)
            setenv("USER", value, 1);
        else
            unsetenv("USER");
    }
    // Scopes may be nested: the inner one is destroyed first and puts back the outer one's value,
    // then the outer restores the original.
    ~ScopedUser() {
        if (m_had)
            setenv("USER", m_old.c_str(), 1);
        else
            unsetenv("USER");
    }

private:
    // Keeps an unset USER apart from an empty one, so that the destructor unsets it instead of
    // leaving an empty value behind.
    bool m_had = false;
    std::string m_old;
};

// Looks the name up by user id in the password database without reading USER, which gives an
// independent expectation for the unset case. An account with no entry gives an empty name, which
// the expansion test rejects up front.
std::string accountName() {
    struct passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// Poco ends the home path with a slash; one is cut so that the tests can append "/Sync Folder"
// without doubling it.
std::string homeWithoutSlash() {
    std::string home = Poco::Path::home();
    if (!home.empty() && home.back() == '/')
        home.pop_back();
    return home;
}

TEST(DefaultCfg, StoreIsEmptyOnThisSystem) {
    ScopedUser user("tester");
    CVDefaultCfg cfg;
    for (const std::string key : {"url", "profile", "authmode", ""}) {
        EXPECT_EQ("", cfg.getString(key)) << key;
        EXPECT_EQ("", cfg.getExpandedString(key)) << key;
    }
    // Starting with one entry shows that the call neither clears the caller's vector nor adds a
    // key to it.
    std::vector<std::string> keys{"kept"};
    cfg.getAllKeys(keys);
    EXPECT_EQ((std::vector<std::string>{"kept"}), keys);
}

TEST(DefaultCfg, ExpandsVariablesWithUserSetAndUnset) {
    const std::string home = homeWithoutSlash();
    ASSERT_FALSE(home.empty());
    ASSERT_FALSE(accountName().empty());
    struct Case {
        const char* user;     // nullptr: USER unset
        std::string expected; // the user name expected
    };
    for (const Case& c : {Case{"tester", "tester"}, Case{nullptr, accountName()}}) {
        ScopedUser user(c.user);
        const std::string who = c.user ? c.user : "(unset)";
        EXPECT_EQ(c.expected, Cirvault::getCurrentUserName()) << who;
        EXPECT_EQ(home, Cirvault::getCurrentHomePath()) << who;
        CVDefaultCfg cfg;
        EXPECT_EQ(home + "/Sync Folder/" + c.expected, cfg.expandString("${HOME}/Sync Folder/${USER}")) << who;
        // Only the exact upper-case name in closed braces is replaced: a longer name, lower case,
        // a name without braces and an unclosed one stay as typed.
        EXPECT_EQ(c.expected + "-" + c.expected + " ${USERID} ${user} $USER ${HOME", cfg.expandString("${USER}-${USER} ${USERID} ${user} $USER ${HOME"))
            << who;
        EXPECT_EQ("no variables here", cfg.expandString("no variables here")) << who;
        EXPECT_EQ("", cfg.expandString("")) << who;
        EXPECT_EQ("", cfg.getExpandedString("url")) << who;
    }
}

TEST(DefaultCfg, ReplacedTextIsNotScannedAgain) {
    ScopedUser user("${HOME}x");
    CVDefaultCfg cfg;
    // The user name holds the home variable; it is expanded in the second
    // step, which scans the whole result.
    EXPECT_EQ(homeWithoutSlash() + "x", cfg.expandString("${USER}"));
    // With USER holding its own variable, one replacement gives a${USER}b and the inner text
    // stays, so the expansion ends instead of growing for ever.
    ScopedUser loop("a${USER}b");
    EXPECT_EQ("a${USER}b", cfg.expandString("${USER}"));
}

TEST(DefaultCfg, PropertyListReaderKeepsFirstStringOfEachKey) {
    testsrv::TempDir dir("plisttest");
    const std::string path = dir.write("defaults.plist",
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" "
                                       "\"http://www.example.test/DTDs/PropertyList-1.0.dtd\">\n"
                                       "<plist version=\"1.0\">\n"
                                       "<dict>\n"
                                       "  <key>url</key>\n"
                                       "  <string>  https://files.example.test  </string>\n"
                                       "  <key>syncfrequency</key>\n"
                                       "  <integer>60</integer>\n"
                                       "  <key>folders</key>\n"
                                       "  <array><string>${HOME}/one</string><string>two</string></array>\n"
                                       "  <key>nested</key>\n"
                                       "  <dict><key>profile</key><string>${USER}</string></dict>\n"
                                       "  <key>url</key>\n"
                                       "  <string>https://second.example.test</string>\n"
                                       "  <key></key>\n"
                                       "  <string>no key</string>\n"
                                       "</dict>\n"
                                       "</plist>\n");
    std::map<std::string, std::string> values;
    ASSERT_TRUE(CVDefaultCfg::readPropertyList(path, values));
    // Text is trimmed, the integer is skipped, and the array gives only its first string. The
    // nested dictionary's profile lands in the same flat map, the second url does not overwrite
    // the first, and the string under the empty key is dropped.
    EXPECT_EQ((std::map<std::string, std::string>{{"url", "https://files.example.test"},
                                                  {"folders", "${HOME}/one"},
                                                  {"profile", "${USER}"}}),
              values);

    // The map is filled beforehand to show that a missing file returns false without clearing it.
    std::map<std::string, std::string> none{{"a", "b"}};
    EXPECT_FALSE(CVDefaultCfg::readPropertyList(dir.file("missing.plist"), none));
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "b"}}), none);

    // A broken list keeps what was read before the fault.
    const std::string broken = dir.write("broken.plist",
                                         "<plist><dict><key>first</key><string>1</string>"
                                         "<key>second</key><string>2</oops></dict></plist>");
    std::map<std::string, std::string> partial;
    EXPECT_FALSE(CVDefaultCfg::readPropertyList(broken, partial));
    // The mismatched closing tag comes before the second string is complete, so only the first
    // pair is stored although the call returns false.
    EXPECT_EQ((std::map<std::string, std::string>{{"first", "1"}}), partial);
}

} // namespace
