// Core definitions shared by the engine and the utilities.
#pragma once

#include <string>

namespace Orvane {
namespace Defs {
namespace HTTP {

// Characters percent-encoded in every request value, beside those the URI
// encoder always escapes.
const std::string URL_SPECIAL_CHARS = "#:?/\\$@!^&*()-;'><=+";

} // namespace HTTP
} // namespace Defs
} // namespace Orvane
