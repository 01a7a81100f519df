// The share texts read and built without the server: expiry dates, public
// access flags, profile completions, typed addresses, old links and which
// links may reach the browser.
#include "ShareText.h"

#include <gtest/gtest.h>

namespace {

// The blank is required: a bare date without a time gives "not found", not the date. A text that
// begins with the blank gives an empty date, which is a different answer from "not found".
TEST(ShareText, ExpiryDateIsTheTextBeforeTheFirstBlank) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2030-01-31 12:00:00", "2030-01-31"},
        {"2030-01-31  12:00", "2030-01-31"},
        {"2030-01-31", "not found"},
        {"", "not found"},
        {" 12:00:00", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ShareText::dateOfExpiry(c.first)) << "'" << c.first << "'";
}

TEST(ShareText, AccessFlagsAreSixteenBitDecimalsAndNothingElse) {
    struct Case {
        std::string text;
        bool ok;
        short value;
    };
    // The range is that of a signed 16-bit number, with 32767 and -32768 as the last accepted
    // values. A plus sign is allowed here, unlike in the typed limits, but blanks and a sign
    // without digits are not.
    const std::vector<Case> cases = {
        {"1", true, 1},        {"0", true, 0},         {"+7", true, 7},       {"-1", true, -1},
        {"32767", true, 32767}, {"-32768", true, -32768}, {"0007", true, 7},
        {" 1", false, 0},      {"1 ", false, 0},       {"1.0", false, 0},     {"40000", false, 0},
        {"32768", false, 0},   {"-32769", false, 0},   {"", false, 0},        {"+", false, 0},
        {"-", false, 0},       {"x", false, 0},        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // No accepted row has the value 99, so it shows whether a refused text touched the output.
        short value = 99;
        EXPECT_EQ(c.ok, ShareText::parseAccessFlag(c.text, value)) << "'" << c.text << "'";
        EXPECT_EQ(c.ok ? c.value : 99, value) << "'" << c.text << "' leaves the output alone on failure";
    }
}

TEST(ShareText, ProfileCompletionJoinsAddressAndId) {
    // A field's presence decides, not its content: an emailid that is present but empty still adds
    // its blank, giving " ( bob )", while a missing one adds nothing.
    const std::vector<std::pair<RecordMap::Map, std::string>> cases = {
        {{{"emailid", "bob@example.test"}, {"userid", "bob"}}, "bob@example.test ( bob )"},
        {{{"emailid", "bob@example.test"}}, "bob@example.test "},
        {{{"userid", "bob"}}, "( bob )"},
        {{}, ""},
        {{{"emailid", ""}, {"userid", "bob"}}, " ( bob )"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ShareText::profileCompletion(c.first));
}

TEST(ShareText, TypedAddressPattern) {
    // Upper case is accepted as it stands. The part after the free dot needs at least two letters,
    // so example.t fails, and a line end after the address is refused too.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"dana@example.test", true},
        {"DANA.X+1@EXAMPLE.TEST", true},
        {"a%b_c-d@mail-1.example.org", true},
        {"dana@exampleXtest", true}, // the dot before the last part is any character
        {"dana.example.test", false},
        {"dana@example.t", false},
        {"da na@example.test", false},
        {"", false},
        {"dana@example.test\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ShareText::isTypedAddress(c.first)) << c.first;
}

// The result is the word url joined to the text after the last slash, with no slash between them.
// A link ending in a slash has an empty last segment, so only url is left.
TEST(ShareText, OldLinkIsUrlAndTheLastSegment) {
    EXPECT_EQ("urlAbC12", ShareText::oldShareLink("https://files.example.test/url/AbC12"));
    EXPECT_EQ("urlnoslash", ShareText::oldShareLink("noslash"));
    EXPECT_EQ("url", ShareText::oldShareLink("https://files.example.test/url/"));
}

TEST(ShareText, OnlyHttpAndHttpsLinksGoToTheBrowser) {
    // The scheme is matched without regard to case, and both slashes are required. The marker "not
    // found", which the controller gives as the link when there is no share, is refused as well.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://files.example.test/url/x", true},
        {"HTTP://files.example.test/url/x", true},
        {"http://127.0.0.1:8080/url/x", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://files.example.test/x", false},
        {"https:/files.example.test", false},
        {"not found", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ShareText::isWebLink(c.first)) << c.first;
}

} // namespace
