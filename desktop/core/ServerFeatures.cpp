/*
 * Answers whether a feature can be used, with a reason when it cannot. The tests run from cheap to
 * costly: the local account record, then the status fetch, then the feature's own field in the
 * first status record. A caller that already holds a status can enter at the last step. The reason
 * is written only on refusal, so its content means nothing after true.
 */
#include "ServerFeatures.h"

#include "CVDefs.h"

#include <cerrno>
#include <cstdlib>

namespace Orvane {
namespace Sync {

namespace {

// A decimal level as the server sends it; 0 when it is none.
long level(const std::string& text) {
    if (text.empty())
        return 0;
    // strtol reports overflow through errno but does not clear it on success, so an old ERANGE
    // would otherwise spoil a good value.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Text without leading digits or outside the range of long gives 0, while "2x" still gives 2.
    if (end == text.c_str() || errno == ERANGE)
        return 0;
    return value;
}

} // namespace

bool ServerFeatures::offered(ServerFeature feature, const RecordList& settings, const StatusFetch& fetch,
                             std::string& reason) {
    // Returning here keeps the fetch from being called when no account is set up.
    if (settings.empty() || !settings[0] || settings[0]->get(Cirvault::URL_KEY).empty()) {
        reason = "Sync has been disabled or no user account has logged in";
        return false;
    }
    RecordList status;
    if (!fetch || !fetch(status) || status.empty() || !status[0]) {
        reason = "Cannot connect to server";
        return false;
    }
    return offeredByStatus(feature, status, reason);
}

bool ServerFeatures::offeredByStatus(ServerFeature feature, const RecordList& status, std::string& reason) {
    if (status.empty() || !status[0]) {
        reason = "Cannot connect to server";
        return false;
    }
    const RecordMap& first = *status[0];
    switch (feature) {
    case ServerFeature::NetworkFolders:
        if (first.get("allownetworkfoldersync") != "1") {
            reason = "Server doesn't support Network Folder Sync";
            return false;
        }
        return true;
    case ServerFeature::Backup:
        // An absent field and a value other than "1" are both refusals, told apart only by the
        // wording of the reason.
        if (!first.has("allowbackup")) {
            reason = "Server doesn't support Backup";
            return false;
        }
        if (first.get("allowbackup") != "1") {
            reason = "Server doesn't support backup";
            return false;
        }
        return true;
    case ServerFeature::SelectiveSync:
        // A level that cannot be read counts as 0 and therefore refuses the feature.
        if (level(first.get("syncapilevel")) < 2) {
            reason = "Server doesn't support selective sync";
            return false;
        }
        return true;
    }
    return false;
}

} // namespace Sync
} // namespace Orvane
