// Conversion between paths below the local sync folder and server paths.
//
// The local sync folder shows the account's server space under four fixed
// top-level folders:
//   "My Files"            <-> "/" + profile       (the account's own files)
//   "Shared with Me"      <-> "/SHARED"           (one folder per owner)
//   team folder name      <-> "/SHARED/" + team folder account
//   network folder name   <-> "/EXTERNAL"
// Local paths are relative to the sync folder root and never begin with "/";
// server paths begin with "/". The profile and the three folder names come
// from the caller.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

class CloudPath {
public:
    CloudPath() = delete;

    // The local path of a server path; "" when the server path lies outside
    // the four roots, or holds a "." or ".." component or a NUL byte (such a
    // path could name something outside the sync folder).
    // excludeNetworkFolder switches the network-folder root off.
    static std::string translateToLocalPath(const std::string& profile,
                                            const std::string& remotePath,
                                            const std::string& networkFolderName,
                                            const std::string& teamFolderName,
                                            const std::string& teamFolderAccount,
                                            bool excludeNetworkFolder);

    // The server path of a local path; "" when the local path is not
    // syncable (a root folder other than "My Files", anything outside the
    // roots, a "." or ".." component or a NUL byte).
    static std::string translateToRemotePath(const std::string& profile,
                                             const std::string& localPath,
                                             const std::string& networkFolderName,
                                             const std::string& teamFolderName,
                                             const std::string& teamFolderAccount,
                                             bool excludeNetworkFolder);

    // Storage/message form and local file-system form of a path; the same
    // text on this platform.
    static std::string convertToStdPath(const std::string& path);
    static std::string convertToNativePath(const std::string& path);
};

} // namespace Sync
} // namespace Orvane
