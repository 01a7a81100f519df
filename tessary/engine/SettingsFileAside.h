// A settings file that is there but cannot be read as a record is moved
// aside to path + ".bad" (replacing an older one), so that what it held can
// still be looked at or restored, and a fresh file takes its place. Every
// place that finds such a file sets it aside here, and the program learns
// of each file set aside through one listener, so that it can tell the user
// (a console line, a desktop notice) rather than lose settings unnoticed.
#pragma once

#include <functional>
#include <string>

namespace Orvane {
namespace Sync {

// One settings file set aside: where it was and where its content is now.
struct SettingsFileSetAside {
    std::string path;
    std::string badCopy;
};

// path + ".bad".
std::string settingsFileBadCopy(const std::string& path);

// Moves the unreadable file at path to its ".bad" copy and tells the
// listener. False when it cannot be moved (errno tells why); the file is
// then left as it is and the listener is not called. The caller logs.
bool setAsideUnreadableSettingsFile(const std::string& path);

// The program's listener (empty: none). It is called on the thread that set
// the file aside, which may hold the engine's settings-file lock: it must
// return at once, copy what it keeps and not call back into the engine.
using SettingsFileSetAsideListener = std::function<void(const SettingsFileSetAside&)>;
void setSettingsFileSetAsideListener(SettingsFileSetAsideListener listener);

} // namespace Sync
} // namespace Orvane
