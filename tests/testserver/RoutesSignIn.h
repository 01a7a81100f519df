// Sign-in behaviour of the test server beyond plain passwords: accounts that
// ask for a second factor, device authorisation codes (with or without an
// administrator's approval, expiring sessions), registrations for remote
// management and the fields of the server status.
//
// The routes (installSignInRoutes, RoutesSignIn.cpp):
//   POST /core/loginguest           userid with password or dsc (device code);
//                                   "1" + session cookies, "3" + token when
//                                   the account has a second factor, "10" for
//                                   an expired device code, "0" otherwise
//   POST /core/requestdeviceaccess  "1" (user code pending) or "2" (an
//                                   administrator must approve), "0" unknown user
//   POST /core/2falogin             userid, code, token of the "3" reply;
//                                   "1" + session cookies, "0" otherwise
//   POST /core/registerclientforrmc needs a session; "1" and the fields kept
//   GET  /core/getauthenticationinfo  one "info" record with the session's profile
//   GET  /core/getsystemstatus      needs a session (else 401 with an HTML
//                                   page); one "status" record
#pragma once

#include "XmlReply.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsrv {

class TestServer;

class SignInState {
public:
    // The account answers its password with "3" and a token; /core/2falogin
    // then wants this code. An empty token makes a random one per sign-in.
    void requireSecondFactor(const std::string& user, const std::string& code, const std::string& token = {});

    // Device authorisation of user: whether an administrator must approve
    // first, and the code the next /core/requestdeviceaccess issues (empty:
    // a random one).
    void setDeviceApprovalRequired(const std::string& user, bool required);
    void setNextDeviceCode(const std::string& user, const std::string& code);
    // The code issued to user ("" when none was), as the user would read
    // it in the browser. A code that signed in stays valid (the device's
    // session) until it times out or the next request replaces it.
    std::string deviceCode(const std::string& user) const;
    // The administrator approves the pending code of user.
    void approveDevice(const std::string& user);
    // The code of user times out: sign-ins with it answer "10".
    void expireDeviceSession(const std::string& user);
    // The user signs in on the website again: the timed-out code of user
    // is accepted again.
    void renewDeviceSession(const std::string& user);

    // Decoded form fields of every accepted registration, in order.
    std::vector<std::map<std::string, std::string>> registrations() const;
    // Decoded form fields of the last sign-in request of any kind.
    std::map<std::string, std::string> lastSignInFields() const;

    // Fields of the status record (besides "currentprofile", which is the
    // session's account); replaces the defaults.
    void setStatusFields(const Fields& fields);
    Fields statusFields() const;

private:
    friend void installSignInRoutes(TestServer& server);

    struct SecondFactor {
        std::string code;
        std::string fixedToken;
        std::string issuedToken;
    };
    struct DeviceGrant {
        bool approvalRequired = false;
        std::string nextCode;
        std::string code; // issued; the device's credential once used
        bool approved = false;
        bool expired = false;
    };

    mutable std::mutex m_mutex;
    std::map<std::string, SecondFactor> m_secondFactor;
    std::map<std::string, DeviceGrant> m_devices;
    std::vector<std::map<std::string, std::string>> m_registrations;
    std::map<std::string, std::string> m_lastSignIn;
    Fields m_status{{"OS", "ORVANE_CLOUD"}, {"apilevel", "4"}, {"allownetworkfoldersync", "1"}, {"allowbackup", "1"}};
};

// The sign-in state of a server (made afresh by installSignInRoutes).
SignInState& signInState(TestServer& server);

} // namespace testsrv
