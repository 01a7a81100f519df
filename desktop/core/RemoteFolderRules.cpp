/*
 * Decides from the path, the mode text and the listing's flags whether a server folder is shown
 * and whether it can be chosen. The two answers are independent, so a folder can be shown only as
 * a step to those below it.
 */
#include "RemoteFolderRules.h"

namespace Orvane {
namespace Sync {

namespace {
bool beginsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}
} // namespace

// Counts starts of pieces, so doubled and trailing slashes add nothing: "/SHARED/a//b/" gives 3.
int countParts(const std::string& path) {
    int count = 0;
    bool inside = false;
    for (char c : path) {
        if (c == '/') {
            inside = false;
        } else if (!inside) {
            inside = true;
            ++count;
        }
    }
    return count;
}

RemoteFolderDecision decideRemoteFolder(const std::string& path, const std::string& mode, bool offline,
                                        bool hasApiVersion, const std::string& issyncable) {
    RemoteFolderDecision d;
    const int parts = countParts(path);
    const bool syncable = issyncable == "1";
    if (beginsWith(path, "/EXTERNAL")) {
        // Two parts means a folder directly below the top one, such as "/EXTERNAL/a"; deeper
        // folders are not held back by the syncable flag.
        d.shown = (mode != "SYNCABLE" || offline) && !(hasApiVersion && parts == 2 && !syncable);
        d.selectable = parts != 1;
    } else if (beginsWith(path, "/SHARED/")) {
        d.shown = (mode != "NETWORKSHARE" || offline) && !(parts == 3 && !syncable && !offline);
        // "/SHARED/a" cannot be chosen, "/SHARED/a/b" can.
        d.selectable = parts > 2;
    } else {
        d.shown = mode != "NETWORKSHARE" || offline;
        d.selectable = true;
    }
    return d;
}

bool realtimeSyncAllowed(const RecordList& meta) {
    return !meta.empty() && meta[0] && meta[0]->get("enablerealtimesync") == "1";
}

} // namespace Sync
} // namespace Orvane
