/*
 * Works out which row an update touches and leaves the list itself alone: an append gets the index
 * just past the last row, while a removal or status change searches the keys from the top.
 */
#include "BrowserQueue.h"

namespace Orvane {
namespace Sync {

QueueRowChange planQueueChange(const std::vector<std::string>& rowKeys, const CBQueueData& data) {
    QueueRowChange change;
    if (data.op == 0) {
        change.kind = QueueRowChange::APPEND;
        change.row = static_cast<long>(rowKeys.size());
        return change;
    }
    if (data.op != 1 && data.op != 2)
        return change;
    for (std::size_t i = 0; i < rowKeys.size(); ++i) {
        if (rowKeys[i] == data.key) {
            change.kind = data.op == 1 ? QueueRowChange::REMOVE : QueueRowChange::SET_STATUS;
            change.row = static_cast<long>(i);
            break;
        }
    }
    return change;
}

} // namespace Sync
} // namespace Orvane
