// synccon: the console front end of the sync engine, set up from
// "syncconconfig.xml" beside the program. It takes no arguments; once
// started it sleeps while the engine's threads sync, until it is killed,
// and prints what holds the sync whenever such a hold begins or ends. It
// ends on its own once the server blocked its login or wiped its folders.
#include "FSEvents.h"
#include "SyncconNotices.h"
#include "SyncconStartup.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

namespace Orvane {
namespace Sync {

// The console has no windows: of what the engine posts it shows only what
// holds the sync, once per occurrence.
void uiPostEvent(uiEventType type, const std::string& text, int value, bool) {
    synccon::consoleNotices().onEvent(type, text, value);
}

} // namespace Sync
} // namespace Orvane

int main() {
    std::unique_ptr<Orvane::Sync::FSAppRunner> engine;
    const int started = synccon::startConsole(std::cout, engine, &synccon::consoleNotices());
    if (started != 0) {
        engine.reset();
        return started;
    }
    for (;;) {
        // The engine has stopped its workers and told why: the program
        // ends, its engine stopped first.
        if (const int status = synccon::consoleNotices().endStatus()) {
            engine.reset();
            return status;
        }
        synccon::pollSignInState(*engine, synccon::consoleNotices());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}
