/*
 * Starts a context with no event and success false, then lets initRealtime load it with one
 * real-time item's event, paths and record.
 */
#include "ActiveThreadContext.h"

namespace Orvane {
namespace Sync {

ActiveThreadContext::ActiveThreadContext()
    : event(ACTIVE_NONE),
      chunked(false),
      syncType(0),
      isFolder(false),
      connectorIndex(-1),
      success(false) {}

ActiveThreadContext::ActiveThreadContext(const ActiveThreadContext& other) = default;
ActiveThreadContext& ActiveThreadContext::operator=(const ActiveThreadContext& other) = default;
ActiveThreadContext::~ActiveThreadContext() = default;

// Clears the file name, download path and folder flag so a reused context keeps none from earlier
// work; syncType, connectorIndex and success hold their previous values.
void ActiveThreadContext::initRealtime(ActiveEvent kind, const std::string& remote, const std::string& local,
                                       const FSSyncRecord& item, bool inSlices) {
    event = kind;
    remotePath = remote;
    localPath = local;
    chunked = inSlices;
    record = item;
    fileName.clear();
    downloadPath.clear();
    isFolder = false;
}

} // namespace Sync
} // namespace Orvane
