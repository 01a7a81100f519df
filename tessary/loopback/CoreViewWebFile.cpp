#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "FSAppRunner.h"
#include "UtilPath.h"

#include <Poco/File.h>

namespace Orvane {
namespace Sync {

// Opens the default browser at the server's file view of a synced item's
// folder (a file's own folder, a folder itself).
void CoreViewWebFile::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    try {
        std::string path = Loopback::queryOf(request).get("path");
        std::string serverPath;
        if (Loopback::mapLocalPath(path, serverPath) == Loopback::PathPlace::Mapped) {
            try {
                Poco::File item(path);
                if (item.exists() && !item.isDirectory()) {
                    std::string name;
                    std::string folder;
                    Util::splitFolder(path, name, folder);
                    path = folder;
                }
            } catch (...) {
                // Not there (any more): the path is shown as it was given.
            }
            Loopback::mapLocalPath(path, serverPath);
            Util::launchDefaultBrowser(Loopback::gAppRunner->getServerURL() + "#expl-tabl." + serverPath);
        }
    } catch (...) {
        Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
        return;
    }
    Loopback::guardedReply([&] { Loopback::sendCommandReply(response, "viewwebfile"); });
}

} // namespace Sync
} // namespace Orvane
