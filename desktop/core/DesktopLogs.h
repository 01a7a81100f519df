// The named loggers of the desktop program, one definition each: the
// program's own messages ("Desktop"), the file browser's ("BROWSER"), the
// account window's ("Sync") and the sharing windows' ("cirvaultdrive" and
// "root").
#pragma once

#include <Poco/Logger.h>

namespace Orvane {
namespace Sync {

inline Poco::Logger& desktopLog() { return Poco::Logger::get("Desktop"); }
inline Poco::Logger& browserLog() { return Poco::Logger::get("BROWSER"); }
inline Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }
inline Poco::Logger& shareLog() { return Poco::Logger::get("cirvaultdrive"); }
inline Poco::Logger& shareRootLog() { return Poco::Logger::get("root"); }

} // namespace Sync
} // namespace Orvane
