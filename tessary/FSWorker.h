// The sync worker: keeps the sync folder in step with the server in both
// directions, on its own thread, woken through its notification queue.
#pragma once

#include <Poco/Notification.h>

namespace Orvane {
namespace Sync {

// Something below the sync folder changed, or a local scan is wanted.
class DirChangeNotification : public Poco::Notification {
public:
    using Ptr = Poco::AutoPtr<DirChangeNotification>;
};

// A local scan is forced even while change notifications are ignored.
class ForceDirChangeNotification : public Poco::Notification {
public:
    using Ptr = Poco::AutoPtr<ForceDirChangeNotification>;
};

} // namespace Sync
} // namespace Orvane
