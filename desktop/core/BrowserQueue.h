// Rows of the browser's transfer queue: the row update that transfer jobs
// post, and which row it changes. Needs no display.
#pragma once

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// One queue-row update. op 0 appends a row (status, name, key); op 1 removes
// the row of key; op 2 sets the status of the row of key. key is the item's
// full remote path, shown in the "Full Path" column.
struct CBQueueData {
    int op = 0;
    std::string name;
    std::string key;
    std::string status;
};

// What an update does to a list whose "Full Path" texts are rowKeys, top to
// bottom: op 1 and 2 act on the first row whose key equals data.key exactly;
// an unknown op or a key without a row changes nothing.
struct QueueRowChange {
    enum Kind { NONE, APPEND, REMOVE, SET_STATUS };
    Kind kind = NONE;
    long row = -1; // the row appended, removed or changed
};

QueueRowChange planQueueChange(const std::vector<std::string>& rowKeys, const CBQueueData& data);

} // namespace Sync
} // namespace Orvane
