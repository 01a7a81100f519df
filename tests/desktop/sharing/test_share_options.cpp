// The rules of the advanced share window's options, without a display: the
// checks of the typed limits, the public access presets, how stored limits
// are shown, link bases, expiry dates and e-mail recipients.
#include "ShareOptions.h"

#include <gtest/gtest.h>

namespace {

using ShareOptions::EntryCheck;

// A row's last field is read in two ways: for a Refused outcome it is the error text, for Accepted
// and AskZero it is the normalised value. The name serves only to mark the row in a failure
// message.
struct LimitCase {
    const char* name;
    bool limited;
    std::string text;
    EntryCheck::Outcome outcome;
    std::string valueOrError;
};

// The branch follows the expected outcome, not the one received. An accepted or asked entry must
// also come with an empty error, while for a refused one only the message is compared and the
// value is left open.
void expectCheck(const LimitCase& c, const EntryCheck& got) {
    EXPECT_EQ(c.outcome, got.outcome) << c.name;
    if (c.outcome == EntryCheck::Refused) {
        EXPECT_EQ(c.valueOrError, got.error) << c.name;
    } else {
        EXPECT_EQ(c.valueOrError, got.value) << c.name;
        EXPECT_EQ("", got.error) << c.name;
    }
}

TEST(ShareOptions, UploadSizeEntries) {
    // The blank at the end belongs to the message and is compared with it, here and in the
    // download test.
    const std::string notNumber = "Upload Limit is not a valid number. ";
    const std::string tooBig = "Maximum Upload Size Limit is 1 TB.";
    // Zeros in front are dropped before the limit is applied, so 0001000000 passes as 1000000
    // although it has ten digits. Digits that fit no 64-bit number must still be called too big,
    // not "not a valid number". A zero is neither accepted nor refused: AskZero leaves the
    // decision to the caller, with 000 already reduced to 0.
    const std::vector<LimitCase> cases = {
        {"unlimited ignores the field", false, "abc", EntryCheck::Accepted, "0"},
        {"leading zeros", true, "007", EntryCheck::Accepted, "7"},
        {"the largest", true, "1000000", EntryCheck::Accepted, "1000000"},
        {"largest with zeros before", true, "0001000000", EntryCheck::Accepted, "1000000"},
        {"one more", true, "1000001", EntryCheck::Refused, tooBig},
        {"twelve digits", true, "123456789012", EntryCheck::Refused, tooBig},
        {"beyond 64 bits", true, "99999999999999999999999", EntryCheck::Refused, tooBig},
        {"empty", true, "", EntryCheck::Refused, "Upload size text box is empty. Please provide a value."},
        {"blank before", true, " 5", EntryCheck::Refused, notNumber},
        {"blank after", true, "5 ", EntryCheck::Refused, notNumber},
        {"sign", true, "+5", EntryCheck::Refused, notNumber},
        {"minus", true, "-5", EntryCheck::Refused, notNumber},
        {"decimal point", true, "5.0", EntryCheck::Refused, notNumber},
        {"zero asks", true, "0", EntryCheck::AskZero, "0"},
        {"zeros ask", true, "000", EntryCheck::AskZero, "0"},
    };
    for (const auto& c : cases)
        expectCheck(c, ShareOptions::checkUploadSize(c.limited, c.text));
}

// Unlike the upload size, a zero is refused outright here, however many zeros are typed. Without
// the restriction the field is not judged, so even an empty one gives 0.
TEST(ShareOptions, DownloadLimitEntries) {
    const std::string notNumber = "Restrict Downloads Limit is not a valid number. ";
    // The twenty-digit row is 2 to the power of 64 plus 1. Arithmetic that wraps at 64 bits would
    // turn it into 1 and accept it, so the size has to be judged on the digits themselves.
    const std::vector<LimitCase> cases = {
        {"no restriction", false, "", EntryCheck::Accepted, "0"},
        {"one", true, "1", EntryCheck::Accepted, "1"},
        {"leading zeros", true, "0012", EntryCheck::Accepted, "12"},
        {"the largest", true, "1000000", EntryCheck::Accepted, "1000000"},
        {"one more", true, "1000001", EntryCheck::Refused, "Maximum Restrict Downloads Limit is 1 million."},
        {"twenty digits", true, "18446744073709551617", EntryCheck::Refused,
         "Maximum Restrict Downloads Limit is 1 million."},
        {"zero", true, "0", EntryCheck::Refused, "Restrict Downloads Limit cannot be 0. "},
        {"zeros", true, "0000", EntryCheck::Refused, "Restrict Downloads Limit cannot be 0. "},
        {"empty", true, "", EntryCheck::Refused,
         "Restrict Downloads Limit text box is empty. Please provide a value."},
        {"blank", true, " 5", EntryCheck::Refused, notNumber},
        {"sign", true, "+5", EntryCheck::Refused, notNumber},
        {"decimal", true, "5.0", EntryCheck::Refused, notNumber},
    };
    for (const auto& c : cases)
        expectCheck(c, ShareOptions::checkDownloadLimit(c.limited, c.text));
}

TEST(ShareOptions, DigitsCompareByValueAtAnyLength) {
    struct Case {
        std::string a, b;
        int sign;
    };
    // Length alone must not decide: 007 equals 7, and a one behind 22 zeros is still less than 2.
    // The pair 0999999 and 1000000 has equal length but unequal value, and an empty text counts as
    // zero.
    const std::vector<Case> cases = {
        {"7", "007", 0},      {"1000000", "999999", 1}, {"0999999", "1000000", -1},
        {"0", "", 0},         {"123456789012", "1000000", 1},
        {"00000000000000000000001", "2", -1},
    };
    for (const auto& c : cases) {
        const int got = ShareOptions::compareDigits(c.a, c.b);
        // Only the sign of the result is promised, so it is folded to -1, 0 or 1 before the
        // comparison.
        EXPECT_EQ(c.sign, got < 0 ? -1 : got > 0 ? 1 : 0) << c.a << " vs " << c.b;
    }
}

TEST(ShareOptions, PresetsMapToTheirFlagsAndBack) {
    struct Case {
        std::string label;
        ShareOptions::AccessFlags flags; // access, upload, view only, upload only
    };
    // The order of the rows matters: row i must be preset i, because the position is also the
    // index that presetIndexOf has to return.
    const std::vector<Case> cases = {
        {"View + Download", {1, 0, 0, 0}},
        {"View + Upload", {1, 1, 1, 0}},
        {"View + Download + Upload", {1, 1, 0, 0}},
        {"View Only", {1, 0, 1, 0}},
        {"Upload Only", {1, 0, 0, 1}},
    };
    const auto& presets = ShareOptions::accessPresets();
    // This has to stop the test on a mismatch, since the loop below indexes presets by the row
    // numbers of cases.
    ASSERT_EQ(cases.size(), presets.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].label, presets[i].label);
        // Both directions are checked for each row: from the preset's flag set to the flags, and
        // from the flags back to the index.
        EXPECT_TRUE(cases[i].flags == ShareOptions::flagsOfSet(presets[i].flagSet)) << cases[i].label;
        EXPECT_EQ(static_cast<int>(i), ShareOptions::presetIndexOf(cases[i].flags)) << cases[i].label;
    }
    // Any non-zero value counts as set; flag sets without a preset match none.
    EXPECT_EQ(2, ShareOptions::presetIndexOf({5, 7, 0, 0}));
    EXPECT_EQ(-1, ShareOptions::presetIndexOf({0, 0, 0, 0}));
    // Upload together with upload only belongs to no preset, so the answer is -1 and a caller must
    // be ready for it before using the result as an index.
    EXPECT_EQ(-1, ShareOptions::presetIndexOf({1, 1, 0, 1}));
}

TEST(ShareOptions, StoredLimitsAsShown) {
    // The stored number is divided by 1000 and the rest dropped, so 1999 shows as 1 and 999 as 0.
    // Reading skips a leading blank and ends at the first character that is no digit, so 7000kb
    // gives 7. Negative or unreadable text gives 0. A number too large is held at 2147483647,
    // which shows as 2147483.
    const std::vector<std::pair<std::string, long>> uploads = {
        {"1999", 1},   {"999", 0},     {"1000", 1},      {"0", 0},          {"", 0},
        {"abc", 0},    {" 5000", 5},   {"7000kb", 7},    {"-5000", 0},      {"99999999999999", 2147483},
        {"1000000000", 1000000},
    };
    for (const auto& c : uploads)
        EXPECT_EQ(c.second, ShareOptions::uploadLimitMegabytes(c.first)) << "'" << c.first << "'";
    // Counts are read with the same tolerance for trailing text but are not divided: 12a gives 12.
    const std::vector<std::pair<std::string, long>> counts = {{"5", 5}, {"0", 0}, {"", 0}, {"x", 0}, {"12a", 12}};
    for (const auto& c : counts)
        EXPECT_EQ(c.second, ShareOptions::storedCount(c.first)) << "'" << c.first << "'";
}

// Only the last slash and what follows it are cut off. A text without a slash comes back whole, so
// the marker "not found" passes through unchanged.
TEST(ShareOptions, LinkBaseIsTheLinkBeforeItsLastSlash) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"p/q/abc", "p/q"},
        {"abc", "abc"},
        {"https://h.test/url/x", "https://h.test/url"},
        {"trailing/", "trailing"},
        {"not found", "not found"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ShareOptions::linkBase(c.first)) << c.first;
}

TEST(ShareOptions, ExpiryDatesMustNameARealDay) {
    struct Case {
        std::string text;
        bool ok;
        int y, m, d;
    };
    // The leap year rows cover the century rule: 2000 is divisible by 400 and has a 29 February,
    // 1900 is not and has none. The form is fixed at four, two and two digits with hyphens. The
    // text +030-01-01 has the right length, but a sign is no digit, so it is refused even though a
    // number reader could take it.
    const std::vector<Case> cases = {
        {"2030-01-31", true, 2030, 1, 31}, {"2024-02-29", true, 2024, 2, 29}, {"2000-02-29", true, 2000, 2, 29},
        {"1900-02-29", false, 0, 0, 0},    {"2023-02-29", false, 0, 0, 0},    {"2030-13-01", false, 0, 0, 0},
        {"2030-00-10", false, 0, 0, 0},    {"2030-04-31", false, 0, 0, 0},    {"2030-01-00", false, 0, 0, 0},
        {"0000-01-01", false, 0, 0, 0},    {"30-01-01", false, 0, 0, 0},      {"2030/01/01", false, 0, 0, 0},
        {"2030-1-1", false, 0, 0, 0},      {"2030-01-31x", false, 0, 0, 0},   {"not found", false, 0, 0, 0},
        {"", false, 0, 0, 0},              {"+030-01-01", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // No row expects -1, so an output still holding it was not written.
        int y = -1, m = -1, d = -1;
        EXPECT_EQ(c.ok, ShareOptions::readExpiryDate(c.text, y, m, d)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.y, y) << c.text;
            EXPECT_EQ(c.m, m) << c.text;
            EXPECT_EQ(c.d, d) << c.text;
        } else {
            EXPECT_EQ(-1, y) << c.text << " leaves the outputs alone";
        }
    }
}

TEST(ShareOptions, RecipientLists) {
    // Every comma must be followed directly by another address: a blank after it, or nothing after
    // it, spoils the whole list. In a@xtest the free dot takes the e, leaving xt before it and st
    // after it. In a@xyz there are too few letters to fill all three parts.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a@x.test", true},
        {"a@x.test,b@y.org", true},
        {"A@X.TEST", true},
        {"Mixed.Case@Example.Org", true},
        {"a@xtest", true},       // the free dot takes the third-last letter
        {"a@xyz", false},        // too short for that
        {"a@x.test, b@x.test", false},
        {"a @x.test", false},
        {"a@x.test,", false},
        {"", false},
        {"a@x.t", false},
        {"ax.test", false},
        {"a@x.test\n,b@x.test", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ShareOptions::isRecipientList(c.first)) << "'" << c.first << "'";
}

} // namespace
