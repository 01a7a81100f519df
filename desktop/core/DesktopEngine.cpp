#include "DesktopEngine.h"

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

} // namespace Sync
} // namespace Orvane
