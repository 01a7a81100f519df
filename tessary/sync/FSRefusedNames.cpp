/*
 * Cuts a server path at its slashes and gives each name to the scan's character rule; a web edit
 * is turned down, with a log line and a notice, as soon as one name fails.
 */
#include "FSRefusedNames.h"

#include "FSEvents.h"
#include "FSSkipRules.h"
#include "UtilEscape.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Sync {

// An empty part passes the rule, so the leading slash of "/a/b" only adds an empty first part
// before "a" and "b" are tested.
std::string refusedComponent(const std::string& path) {
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (FSSkipRules::refusedNameCharacters(part))
            return part;
        if (end == std::string::npos)
            return std::string();
        start = end + 1;
    }
}

bool refuseWebEditOfRefusedName(const std::string& remotePath) {
    const std::string refused = refusedComponent(remotePath);
    if (refused.empty())
        return false;
    // Both texts are escaped because a refused name may hold a line break, which would split the
    // log line.
    const std::string text = "Not opened for editing: \"" + Util::escapeControls(remotePath) + "\". The name \"" +
                             Util::escapeControls(refused) +
                             "\" holds a line break, a tab, a backslash or another control or format character, which a file "
                             "name on this computer may not hold.";
    Poco::Logger::get("Sync").warning("Web edit: " + text);
    uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
    return true;
}

} // namespace Sync
} // namespace Orvane
