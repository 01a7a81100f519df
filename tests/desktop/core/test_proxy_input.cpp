// The proxy settings' all-or-none rule without a window.
#include "ProxyInput.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Orvane::Sync::ProxyValues;
using Orvane::Sync::checkProxyInput;

// Each value is trimmed at both ends before the rule is applied, so a field of blanks counts as
// empty. Four empty values are accepted too, which is how the settings are cleared; one to three
// filled ones are refused.
TEST(ProxyInput, AllFourOrNoneAfterTrimming) {
    struct Case {
        const char* what;
        ProxyValues typed;
        bool accepted;
        ProxyValues stored; // checked when accepted
    };
    // Only presence is checked, not content: the port "abc" and a server name with an inner blank
    // pass unchanged.
    const std::vector<Case> cases = {
        {"four values", {"proxy.example", "3128", "bob", "pw"}, true, {"proxy.example", "3128", "bob", "pw"}},
        {"none clears", {"", "", "", ""}, true, {"", "", "", ""}},
        {"blanks only count as empty", {" ", "\t", "\n\r", "\v\f "}, true, {"", "", "", ""}},
        {"values are trimmed", {"  proxy.example\t", "\n3128 ", " bob", "pw\r\n"}, true,
         {"proxy.example", "3128", "bob", "pw"}},
        {"inner blanks stay", {"proxy example", "31 28", "b ob", "p w"}, true,
         {"proxy example", "31 28", "b ob", "p w"}},
        {"a port of letters is kept as typed", {"proxy.example", "abc", "bob", "pw"}, true,
         {"proxy.example", "abc", "bob", "pw"}},
        {"server only", {"proxy.example", "", "", ""}, false, {}},
        {"server and port without credentials", {"proxy.example", "3128", "", ""}, false, {}},
        {"three of four", {"proxy.example", "3128", "bob", ""}, false, {}},
        {"password only", {"", "", "", "pw"}, false, {}},
        {"a blank password is a missing one", {"proxy.example", "3128", "bob", "   "}, false, {}},
        {"user and password without a server", {"", "", "bob", "pw"}, false, {}},
    };
    for (const Case& c : cases) {
        // Names the case in the failure output of every check in this pass of the loop.
        SCOPED_TRACE(c.what);
        const auto check = checkProxyInput(c.typed);
        EXPECT_EQ(c.accepted, check.accepted);
        // Refused cases have only an empty placeholder in stored, so the returned values are not
        // compared and the test promises nothing about them.
        if (!c.accepted)
            continue;
        // Compared field by field, so a failure tells which of the four values is wrong.
        EXPECT_EQ(c.stored.server, check.values.server);
        EXPECT_EQ(c.stored.port, check.values.port);
        EXPECT_EQ(c.stored.user, check.values.user);
        EXPECT_EQ(c.stored.password, check.values.password);
    }
}

} // namespace
