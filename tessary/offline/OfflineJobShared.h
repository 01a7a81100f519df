// What the parts of an offline job's run (OfflineJobActivity, its members
// spread over the OfflineJobActivity*.cpp files) and its transfer rules
// share: their logger, the actor of the activity entries they write and small
// text helpers. Only those files include it.
#pragma once

#include "FSUtil.h"

#include <Poco/Logger.h>

#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Sync {

// The actor named by the activity entries of an offline job.
const std::string OFFLINE_JOB_ACTOR = "Tessary";

inline Poco::Logger& offlineJobLog() { return Poco::Logger::get("OfflineJobActivity"); }

// The last "/"-separated name of a path ("" when it ends in "/").
inline std::string lastName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path up to its last "/" ("" without one).
inline std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

inline bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The non-empty pieces of text between separators.
inline std::vector<std::string> nonEmptyPieces(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    for (std::string& field : splitFields(text, separator))
        if (!field.empty())
            pieces.push_back(std::move(field));
    return pieces;
}

// The non-empty pieces of text between "|".
inline std::vector<std::string> barPieces(const std::string& text) { return nonEmptyPieces(text, '|'); }

} // namespace Sync
} // namespace Orvane
