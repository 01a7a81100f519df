// synccon's line of the previous account's sync folder moved aside names a
// folder made of the sync folder's path and the old account's name: controls
// and reordering characters in either are shown escaped, on one line.
#include "SyncconNotices.h"

#include "common/TextFiles.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Orvane::Sync;
using synccon::SyncNotices;

TEST(SyncNoticesEscaped, ThePreviousAccountsFolderIsShownEscaped) {
    std::ostringstream out;
    SyncNotices notices(out);
    notices.onEvent(SHOW_NOTIFICATION,
                    std::string(OLD_ACCOUNT_KEPT_NOTICE) + "/h/Cloud\nnext.rlo\xe2\x80\xaetxt.exe\x1b[31m-1", 0);
    EXPECT_EQ(std::vector<std::string>{std::string(OLD_ACCOUNT_KEPT_NOTICE) +
                                       "/h/Cloud\\nnext.rlo\\u202Etxt.exe\\x1B[31m-1"},
              testfiles::lines(out.str()));
}
