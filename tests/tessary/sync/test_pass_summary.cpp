// The notice a server pass shows: its counts, one blank between them and
// none at the end.
#include "PassSummary.h"

#include <gtest/gtest.h>

namespace {

TEST(PassSummary, CountsSeparatedByOneBlankWithoutTrailingBlank) {
    struct Case {
        int changed, conflicts, removed, uploaded;
        const char* text;
    };
    const Case cases[] = {
        {3, 0, 0, 0, "3 changed"},
        {0, 0, 2, 0, "2 removed"},
        {1, 2, 3, 4, "1 changed 2 conflicts 3 removed 4 uploaded"},
        {0, 1, 0, 5, "1 conflicts 5 uploaded"},
        {0, 0, 0, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, Orvane::Sync::passSummaryText(c.changed, c.conflicts, c.removed, c.uploaded)) << c.text;
}

} // namespace
