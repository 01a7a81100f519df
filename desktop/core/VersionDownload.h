// Saves a downloaded file version inside a chosen folder without ever
// leaving a half-written or unasked-for file there: an existing file of
// that name is replaced only when the user says so, and the bytes go to a
// temporary file beside it (its name ends in ".tmp.part", which the sync
// folder's walk skips) that is renamed over the target once complete and
// removed otherwise.
#pragma once

#include <functional>
#include <string>

namespace Orvane {
namespace Sync {

class VersionDownload {
public:
    enum class Result { Saved, Declined, Failed };

    // Writes the bytes to the given path; false with a displayable text.
    using Fetch = std::function<bool(const std::string& path, std::string& error)>;
    // Asked with the local name when a file of that name exists; true
    // replaces it.
    using AskReplace = std::function<bool(const std::string& name)>;

    // The file name's ending that marks a download in progress.
    static const std::string PARTIAL_SUFFIX;

    // Saves into folder under name (a single path component, as
    // versionLocalName gives it). Failed: error holds the reason.
    static Result saveInto(const std::string& folder, const std::string& name, const AskReplace& askReplace,
                           const Fetch& fetch, std::string& error);
};

} // namespace Sync
} // namespace Orvane
