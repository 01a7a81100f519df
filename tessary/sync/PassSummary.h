// The notice after a server pass applied something.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

// The non-zero counts as "<n> changed", "<n> conflicts", "<n> removed",
// "<n> uploaded", in that order, separated by one blank; "" when all are
// zero.
std::string passSummaryText(int changed, int conflicts, int removed, int uploaded);

} // namespace Sync
} // namespace Orvane
