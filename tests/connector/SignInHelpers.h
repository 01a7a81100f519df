// Helpers of the sign-in tests.
#pragma once

#include "ConnectorHelpers.h"
#include "RoutesSignIn.h"
#include "ServerFixture.h"

#include <string>
#include <vector>

namespace conntest {

// The seven outcome flags as a text of 0 and 1 in the order authenticated,
// bad login, second factor, device code required, device session timed out,
// device code invalid, administrator approval: "1000000" is signed in.
inline std::string flags(const Cirvault::CVConnector& c) {
    std::string out;
    for (bool f : {c.isAuthenticated(), c.isBadLogin(), c.is2FARequired(), c.isDevAuthCodeRequired(),
                   c.isDevAuthSessionTimeout(), c.isDevAuthInvalidCode(), c.isAdminApprovalRequired()})
        out += f ? '1' : '0';
    return out;
}

// The field names of a form body in order, as sent (still encoded).
inline std::vector<std::string> formFieldNames(const std::string& body) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= body.size() && !body.empty()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        names.push_back(pair.substr(0, pair.find('=')));
        start = end + 1;
    }
    return names;
}

// The raw value of a form field as sent ("" when absent).
inline std::string rawFormValue(const std::string& body, const std::string& name) {
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        start = end + 1;
    }
    return std::string();
}

// A test server with the account alice/secret and the settings of a client
// that signs in as alice with its password.
class SignInFixture : public testsrv::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        settings = settingsFor(server().baseUrl(), {{Cirvault::PROFILE_KEY, USER},
                                                    {Cirvault::PASSWORD_KEY, PASSWORD},
                                                    {Cirvault::RMC_CLIENT_ID, "client-1"},
                                                    {Cirvault::RMC_CLIENT_DISP_NAME, "Tessary"},
                                                    {Cirvault::RMC_CLIENT_APP_VERSION, "3.1.0"},
                                                    {Cirvault::RMC_CLIENT_OS_TYPE, "Linux"},
                                                    {Cirvault::RMC_CLIENT_OS_VERSION, "Debian 12"}});
    }

    testsrv::SignInState& state() { return testsrv::signInState(server()); }
    void set(const std::string& key, const std::string& value) { settings[0]->set(key, value); }

    Cirvault::CVConnector connector() { return Cirvault::CVConnector(settings, false, "Tessary"); }

    RecordList settings;
};

} // namespace conntest
