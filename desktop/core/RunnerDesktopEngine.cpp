#include "RunnerDesktopEngine.h"

// The adapter is header-only; this unit makes the library check it against
// the engine as it stands.
