// Whether a missing sync folder may be made at its place.
//
// A sync folder the database keeps records of that is missing was moved,
// renamed, or lies on a disk that is not mounted: the folder guard holds it
// and its line says where to put it back. An empty folder made again at its
// place would stand in the way: moving the folder back there would put it
// inside the new one (`mv Away Cirvault` makes `Cirvault/Away`), and the
// folder would stay unsynced. So a missing sync folder is made only while
// nothing of it is recorded (a new installation, a new account, a new
// location, a folder taken up afresh).
#pragma once

#include "FSSyncDB.h"

namespace Orvane {
namespace Sync {

// Whether the database keeps the records of a tree synced at the sync root:
// the root is marked, or a sync folder holds records (also when they cannot
// be read: a missing folder is then not made).
bool syncRecordsKept(FSSyncDB& db);

} // namespace Sync
} // namespace Orvane
