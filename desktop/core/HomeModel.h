// The Home page's texts, pictures and visibilities, computed from a view of
// the engine (HomeView). The texts come back translated through the
// translator the caller gives; composed texts translate their fixed parts
// only, values such as sizes, counts and names stay as they are.
#pragma once

#include "HomeView.h"

#include <functional>
#include <string>

namespace Orvane {
namespace Sync {

struct HomeTexts {
    std::string accountLine;
    std::string accountDetail;
    std::string statusText;
    std::string statusPicture = "./cbok30.png";
    std::string pauseLabel;
    bool syncNowEnabled = true;
    std::string myFilesSummary;
    std::string networkSummary;
    std::string backupSummary;
    std::string errorsCount;
    std::string skippedCount;
    bool timeActiveNoteShown = false;
    std::string warning;
    std::string myFilesHeading;
    std::string networkHeading;
    std::string backupHeading;
    bool networkShown = true; // heading, Add link and summary
    bool bandwidthNoteShown = false;
};

class HomeModel {
public:
    using Translate = std::function<std::string(const std::string&)>;

    // The texts the page shows before its first refresh (they size it).
    static HomeTexts initialTexts(bool advancedOffline, const Translate& tr);
    // The refreshed texts. Not signed in, the account line changes and the
    // status, button, detail line and summaries keep what previous holds.
    static HomeTexts compute(const HomeView& view, const HomeTexts& previous, const Translate& tr);

    static const char* const BANDWIDTH_NOTE;
    // The status while sync is on and the server cannot be reached, and its
    // picture (a name of the desktop's icon theme, not a file).
    static const char* const UNREACHABLE_STATUS;
    static const char* const UNREACHABLE_PICTURE;
};

} // namespace Sync
} // namespace Orvane
