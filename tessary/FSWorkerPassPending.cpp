// The step of a server pass that is not built yet, one member that stands
// in for it: the apply step only stores the status set the delta brings the
// folder to and empties the delta.
#include "FSWorker.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Sync {

bool FSWorker::doEndSync(const std::string& folder) {
    if (m_stop)
        return false;
    const bool stored = m_syncDB && m_syncDB->setStatusSet(folder, m_remoteStatus);
    if (!stored)
        Poco::Logger::get("Sync").error("doEndSync ERROR Storing the status set of " + folder);
    m_deltaRecords.clear();
    return stored;
}

} // namespace Sync
} // namespace Orvane
