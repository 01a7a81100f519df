// synccon: the console front end of the sync engine, set up from
// "syncconconfig.xml" beside the program. It takes no arguments; once
// started it sleeps while the engine's threads sync, until it is killed.
#include "FSEvents.h"
#include "SyncconStartup.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

namespace Orvane {
namespace Sync {

// The console shows nothing of what the engine posts.
void uiPostEvent(uiEventType, const std::string&, int, bool) {}

} // namespace Sync
} // namespace Orvane

int main() {
    std::unique_ptr<Orvane::Sync::FSAppRunner> engine;
    if (synccon::startConsole(std::cout, engine) != 0)
        return 1;
    for (;;)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
}
