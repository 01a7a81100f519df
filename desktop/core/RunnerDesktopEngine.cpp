/*
 * Answers from the sync worker's sign-in state; without a worker the server does not count as
 * unreachable.
 */
#include "RunnerDesktopEngine.h"

#include "FSWorker.h"

namespace Orvane {
namespace Sync {

bool RunnerDesktopEngine::serverUnreachable() {
    const std::shared_ptr<FSWorker> worker = m_engine.syncWorker();
    if (!worker)
        return false;
    std::string error;
    return worker->signInState(error) == FSWorker::SignInState::Unreachable;
}

} // namespace Sync
} // namespace Orvane
