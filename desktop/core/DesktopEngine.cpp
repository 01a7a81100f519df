#include "DesktopEngine.h"

#include "CVConnector.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Sync {

namespace {
DesktopEngine* gDesktopEngine = nullptr;
} // namespace

DesktopEngine* desktopEngine() {
    return gDesktopEngine;
}

void setDesktopEngine(DesktopEngine* engine) {
    gDesktopEngine = engine;
}

// Sign-in of the login window.
bool DesktopEngine::fetchRmcBatch(Cirvault::CVConnector& connection, RecordList& commands) {
    return connection.getAndAckRmcCommands(commands);
}

void storeAndStartSignedIn(DesktopEngine& engine, RecordList& settings) {
    engine.storeSettings(settings);
    if (engine.startSignedIn())
        return;
    // Refused right after the window's own sign-in went through (a server
    // that asks for a second factor at every sign-in): the workers start
    // all the same with the values stored, and tell of the refusal
    // themselves.
    Poco::Logger::root().warning("The server status could not be applied after the sign-in; the sync starts with "
                                 "the values stored");
    engine.startup(true);
}

} // namespace Sync
} // namespace Orvane
