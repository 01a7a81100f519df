/*
 * Trims the four typed proxy fields and accepts them only as a full set or as none.
 */
#include "ProxyInput.h"

namespace Orvane {
namespace Sync {

namespace {

std::string trimmed(const std::string& text) {
    static const char* const WHITE = " \t\n\v\f\r";
    // Without this test a field of blanks alone would give substr a start of npos, which throws.
    const std::string::size_type first = text.find_first_not_of(WHITE);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(WHITE) - first + 1);
}

} // namespace

ProxyInputCheck checkProxyInput(const ProxyValues& typed) {
    ProxyInputCheck check;
    check.values = ProxyValues{trimmed(typed.server), trimmed(typed.port), trimmed(typed.user),
                               trimmed(typed.password)};
    const ProxyValues& v = check.values;
    // Each bool counts as 0 or 1, so server and port alone give 2 and are refused.
    const int given = !v.server.empty() + !v.port.empty() + !v.user.empty() + !v.password.empty();
    check.accepted = given == 0 || given == 4;
    return check;
}

} // namespace Sync
} // namespace Orvane
