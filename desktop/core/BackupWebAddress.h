// The web address of the server's view of the user's backups.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

class BackupWebAddress {
public:
    // serverURL, "#expl-tabl.", "/", profile and "/backups".
    static std::string of(const std::string& serverURL, const std::string& profile) {
        return serverURL + "#expl-tabl." + "/" + profile + "/backups";
    }
};

} // namespace Sync
} // namespace Orvane
