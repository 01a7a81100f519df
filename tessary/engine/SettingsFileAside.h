// A settings file that is there but cannot be read as a record is moved
// aside to a copy of its own name (path + ".bad", or path + ".bad.2",
// ".bad.3" ... when earlier copies are there; none is ever replaced), so that
// what it held can still be looked at or restored, and a fresh file takes
// its place. Something at the path that is not a regular file (a pipe,
// socket, device or folder) is neither read nor moved nor replaced: it is
// left where it is and the program runs on defaults. Every place that finds
// such a file deals with it here, and the program learns of each through one
// listener, so that it can tell the user (a console line, a desktop notice)
// rather than lose settings unnoticed.
#pragma once

#include <functional>
#include <string>

namespace Orvane {
namespace Sync {

// One settings file set aside or left in place: where it is, and where its
// content is now (the same path when it was left where it is).
struct SettingsFileSetAside {
    std::string path;
    std::string badCopy;
};

// How many copies of one settings file are kept at most: path + ".bad" and
// path + ".bad.2" up to path + ".bad.100".
constexpr int kMaxSettingsFileCopies = 100;

// The name of the n-th copy (n from 1): path + ".bad" for the first, then
// path + ".bad.n".
std::string settingsFileBadCopy(const std::string& path, int n = 1);

enum class SettingsFileAsideResult {
    Moved,       // the file is now at copy
    LeftInPlace, // not a regular file: left where it is (copy is path)
    Failed       // it could not be moved (errno tells why); copy names the copy tried
};

// Deals with the unreadable settings file at path. A regular file (or a
// link) is moved to the first copy name that is free; the rename never
// replaces anything already there. Anything else is left in place. The
// listener hears of every file moved, and of one left in place once per
// path in the life of the process (each later reader of the same path would
// otherwise report it again). Nothing is reported for Failed: the caller
// logs it.
SettingsFileAsideResult setAsideUnreadableSettingsFile(const std::string& path, std::string& copy);

// The program's listener (empty: none). It is called on the thread that set
// the file aside, which may hold the engine's settings-file lock: it must
// return at once, copy what it keeps and not call back into the engine.
using SettingsFileSetAsideListener = std::function<void(const SettingsFileSetAside&)>;
void setSettingsFileSetAsideListener(SettingsFileSetAsideListener listener);

} // namespace Sync
} // namespace Orvane
