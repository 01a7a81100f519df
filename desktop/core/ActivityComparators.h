// The orders of the Activity page's columns: one pair of comparators per
// column (time, type, message, path, friendly name), each answering whether
// a comes before b, and the sort of a column.
#pragma once

#include "FSActivity.h"

namespace Orvane {
namespace Sync {

bool sortActivityByDateAscM(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByDateDescM(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByTypeAscM(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByTypeDescM(const FSActivityPtr& a, const FSActivityPtr& b);
// The string pairs compare the UTF-8 bytes as unsigned values; a prefix
// comes before the longer string.
bool sortActivityByMessageAscM(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByMessageDescM(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByPathAscM(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByPathDescM(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByFNAscM(const FSActivityPtr& a, const FSActivityPtr& b);
bool sortActivityByFNDescM(const FSActivityPtr& a, const FSActivityPtr& b);

// Sorts by column 0 time, 1 type, 2 message, 3 path, 4 friendly name;
// any other column leaves the rows as they are. Rows that compare equal
// keep no defined order.
void sortActivities(FSActivityList& rows, int column, bool ascending);

} // namespace Sync
} // namespace Orvane
