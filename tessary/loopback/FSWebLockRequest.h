// The request of "/lock" and "/unlock": the local path is mapped to its
// server path and the server asked, with a sign-in of the request's own, to
// lock or unlock the file. The outcome reaches the user as a notice; the
// reply reports result 1 whatever happened.
#pragma once

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
} // namespace Net
} // namespace Poco

namespace Orvane {
namespace Sync {
namespace Loopback {

enum class LockChange { Lock, Unlock };

void handleLockChange(LockChange change, Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response);

} // namespace Loopback
} // namespace Sync
} // namespace Orvane
