/*
 * Orders activity rows for a table by column and direction. sortActivities picks one comparator
 * from a table of pairs and hands it to std::sort, which reorders the caller's list in place. The
 * comparators dereference both pointers, so the list must hold no null entries.
 */
#include "ActivityComparators.h"

#include <algorithm>

namespace Orvane {
namespace Sync {

// The comparison is strict, so equal dates give false both ways, as std::sort requires; the same
// holds for all comparators here.
bool sortActivityByDateAscM(const FSActivityPtr& a, const FSActivityPtr& b) { return a->getDate() < b->getDate(); }
bool sortActivityByDateDescM(const FSActivityPtr& a, const FSActivityPtr& b) { return a->getDate() > b->getDate(); }
bool sortActivityByTypeAscM(const FSActivityPtr& a, const FSActivityPtr& b) { return a->getType() < b->getType(); }
bool sortActivityByTypeDescM(const FSActivityPtr& a, const FSActivityPtr& b) { return a->getType() > b->getType(); }
// std::string::compare compares through char_traits<char>, which orders
// bytes as unsigned char.
bool sortActivityByMessageAscM(const FSActivityPtr& a, const FSActivityPtr& b) {
    return a->getMessage().compare(b->getMessage()) < 0;
}
bool sortActivityByMessageDescM(const FSActivityPtr& a, const FSActivityPtr& b) {
    return a->getMessage().compare(b->getMessage()) > 0;
}
bool sortActivityByPathAscM(const FSActivityPtr& a, const FSActivityPtr& b) {
    return a->getFullPath().compare(b->getFullPath()) < 0;
}
bool sortActivityByPathDescM(const FSActivityPtr& a, const FSActivityPtr& b) {
    return a->getFullPath().compare(b->getFullPath()) > 0;
}
bool sortActivityByFNAscM(const FSActivityPtr& a, const FSActivityPtr& b) {
    return a->getFriendlyName().compare(b->getFriendlyName()) < 0;
}
bool sortActivityByFNDescM(const FSActivityPtr& a, const FSActivityPtr& b) {
    return a->getFriendlyName().compare(b->getFriendlyName()) > 0;
}

void sortActivities(FSActivityList& rows, int column, bool ascending) {
    using Comparator = bool (*)(const FSActivityPtr&, const FSActivityPtr&);
    // Indexed by column, then 0 for ascending and 1 for descending: column 2 descending is
    // pairs[2][1], sortActivityByMessageDescM.
    static const Comparator pairs[5][2] = {
        {sortActivityByDateAscM, sortActivityByDateDescM},
        {sortActivityByTypeAscM, sortActivityByTypeDescM},
        {sortActivityByMessageAscM, sortActivityByMessageDescM},
        {sortActivityByPathAscM, sortActivityByPathDescM},
        {sortActivityByFNAscM, sortActivityByFNDescM},
    };
    // An unknown column leaves the order untouched.
    if (column < 0 || column > 4)
        return;
    // std::sort is not stable, so rows with equal keys may change places.
    std::sort(rows.begin(), rows.end(), pairs[column][ascending ? 0 : 1]);
}

} // namespace Sync
} // namespace Orvane
