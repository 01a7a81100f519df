#include "DesktopEngine.h"

#include "CVConnector.h"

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

} // namespace Sync
} // namespace Orvane
