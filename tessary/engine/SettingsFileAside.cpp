#include "SettingsFileAside.h"

#include "FSAppRunner.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace Orvane {
namespace Sync {

namespace {

std::mutex& listenerMutex() {
    static std::mutex mutex;
    return mutex;
}

SettingsFileSetAsideListener& listenerSlot() {
    static SettingsFileSetAsideListener listener;
    return listener;
}

} // namespace

std::string settingsFileBadCopy(const std::string& path) { return path + CLIENT_CONFIG_BAD_SUFFIX; }

bool setAsideUnreadableSettingsFile(const std::string& path) {
    const SettingsFileSetAside event{path, settingsFileBadCopy(path)};
    if (std::rename(event.path.c_str(), event.badCopy.c_str()) != 0)
        return false;
    SettingsFileSetAsideListener listener;
    {
        std::lock_guard<std::mutex> lock(listenerMutex());
        listener = listenerSlot();
    }
    if (listener)
        listener(event);
    return true;
}

void setSettingsFileSetAsideListener(SettingsFileSetAsideListener listener) {
    std::lock_guard<std::mutex> lock(listenerMutex());
    listenerSlot() = std::move(listener);
}

} // namespace Sync
} // namespace Orvane
