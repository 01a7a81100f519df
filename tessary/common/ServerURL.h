// Whether two server URLs name the same server, as stored settings, the
// console's configuration file and the sync folders' markers write them.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

// Whether two server URLs name the same server: scheme and host in any
// case, the scheme's port written or not, the path with or without a
// trailing "/". Text that is no URL is compared without trailing "/".
bool sameServerURL(const std::string& first, const std::string& second);

// sameServerURL, and besides the "http" and "https" addresses of one
// server (each on its scheme's own port, or on the same port): a server
// that moved to TLS is still the server whose files a folder holds.
bool sameServerEitherScheme(const std::string& first, const std::string& second);

} // namespace Sync
} // namespace Orvane
