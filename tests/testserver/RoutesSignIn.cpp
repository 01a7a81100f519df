// Sign-in routes: password sign-in with an optional second factor, device
// authorisation codes, registration for remote management, the session's
// profile and the server status. The password sign-in replaces the plain one
// of RoutesSession.cpp and answers known accounts the same way.
#include "RoutesSignIn.h"

#include "Routes.h"
#include "TestServer.h"

#include <Poco/UUIDGenerator.h>

namespace testsrv {

namespace {

// Guards the map of states, not what is inside them. Each SignInState has its own mutex for its
// fields.
std::mutex g_statesMutex;
std::map<const TestServer*, std::shared_ptr<SignInState>> g_states;

// A random UUID as text, 36 characters with dashes. Tokens use all of it, and device codes take
// the first 8 characters, which end just before the first dash.
std::string randomText() {
    return Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
}

// The one refusal here that is an HTTP error with an HTML page. The other routes report failure
// inside a command record.
void unauthorized(Response& response) {
    response.status = 401;
    response.contentType = "text/html";
    response.body = "<html><body><h1>401 Unauthorized</h1></body></html>";
}

} // namespace

// ---- SignInState ----

void SignInState::requireSecondFactor(const std::string& user, const std::string& code, const std::string& token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces the whole entry, so a token handed out under an earlier setting no longer works.
    m_secondFactor[user] = SecondFactor{code, token, {}};
}

void SignInState::setDeviceApprovalRequired(const std::string& user, bool required) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The entry is created when missing, so approval can be demanded before the user has asked for
    // a code. Its code is then still empty, which the sign-in does not accept.
    m_devices[user].approvalRequired = required;
}

void SignInState::setNextDeviceCode(const std::string& user, const std::string& code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Serves one request: requestdeviceaccess clears it after use and later codes are random
    // again.
    m_devices[user].nextCode = code;
}

std::string SignInState::deviceCode(const std::string& user) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(user);
    // Looks the user up without adding an entry, which the [] operator would do and a const method
    // does not allow.
    return it == m_devices.end() ? std::string() : it->second.code;
}

void SignInState::approveDevice(const std::string& user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Has to follow the device request it approves, since every new request sets the approval back
    // to false.
    m_devices[user].approved = true;
}

void SignInState::expireDeviceSession(const std::string& user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Sets a flag and keeps the code, which lets renewDeviceSession bring the same code back.
    m_devices[user].expired = true;
}

void SignInState::renewDeviceSession(const std::string& user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices[user].expired = false;
}

std::vector<std::map<std::string, std::string>> SignInState::registrations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy made under the lock, so the caller can read it while further registrations
    // arrive.
    return m_registrations;
}

std::map<std::string, std::string> SignInState::lastSignInFields() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastSignIn;
}

void SignInState::setStatusFields(const Fields& fields) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = fields;
}

Fields SignInState::statusFields() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

SignInState& signInState(TestServer& server) {
    std::lock_guard<std::mutex> lock(g_statesMutex);
    // Holds a reference to the map slot, so filling an empty slot below also stores the new state.
    // Take the state after installSignInRoutes, because that call puts a fresh one in this slot
    // and earlier settings are lost.
    std::shared_ptr<SignInState>& state = g_states[&server];
    if (!state)
        state = std::make_shared<SignInState>();
    return *state;
}

// ---- Routes ----

void installSignInRoutes(TestServer& server) {
    std::shared_ptr<SignInState> state = std::make_shared<SignInState>();
    {
        std::lock_guard<std::mutex> lock(g_statesMutex);
        // Overwrites any entry under this address, so a server placed where an earlier one lived
        // does not inherit its accounts and codes. The routes keep their own pointer and need no
        // lookup here.
        g_states[&server] = state;
    }

    server.route("/core/loginguest", [state](TestServer& s, const Request& request, Response& response) {
        const std::string user = request.param("userid");
        {
            // The lock ends with this small block because later steps lock the same mutex again,
            // and a std::mutex must not be locked twice by one thread. Refused requests are
            // recorded too.
            std::lock_guard<std::mutex> lock(state->m_mutex);
            state->m_lastSignIn = request.params;
        }
        if (request.method != "POST") {
            response.body = commandXml("loginguest", "0", "Invalid request");
            return;
        }
        // The presence of "dsc" alone selects the device path. A password sent along with it is
        // not looked at.
        if (request.hasParam("dsc")) {
            const std::string code = request.param("dsc");
            std::lock_guard<std::mutex> lock(state->m_mutex);
            auto device = state->m_devices.find(user);
            // The test for an empty code is needed because an entry made by a setting has no code
            // yet, and an empty "dsc" would match it.
            const bool known = !code.empty() && device != state->m_devices.end() && device->second.code == code;
            // Expiry is tested before approval, so a correct but timed-out code answers "10" even
            // when its approval is still missing.
            if (known && device->second.expired) {
                response.body = commandXml("loginguest", "10", "Authentication code timed out");
                return;
            }
            if (!known || (device->second.approvalRequired && !device->second.approved)) {
                response.body = commandXml("loginguest", "0", "Invalid authorization code");
                return;
            }
            // The code stays the device's credential until its session
            // times out or a new request replaces it.
            s.startSession(user, response);
            response.body = commandXml("loginguest", "1", "Login successful");
            return;
        }
        if (!s.checkPassword(user, request.param("password"))) {
            response.body = commandXml("loginguest", "0", "Invalid username or password");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(state->m_mutex);
            auto second = state->m_secondFactor.find(user);
            // The password was right, but an account with a second factor gets no session yet.
            // Each such sign-in overwrites the issued token, so with random tokens only the latest
            // one works in 2falogin.
            if (second != state->m_secondFactor.end()) {
                second->second.issuedToken =
                    second->second.fixedToken.empty() ? randomText() : second->second.fixedToken;
                response.body = commandXml("loginguest", "3", second->second.issuedToken);
                return;
            }
        }
        s.startSession(user, response);
        response.body = commandXml("loginguest", "1", "Login successful");
    });

    server.route("/core/requestdeviceaccess", [state](TestServer& s, const Request& request, Response& response) {
        const std::string user = request.param("userid");
        // Held for the whole handler, since the device reference below points into the map.
        std::lock_guard<std::mutex> lock(state->m_mutex);
        state->m_lastSignIn = request.params;
        if (request.method != "POST" || !s.hasAccount(user)) {
            response.body = commandXml("requestdeviceaccess", "0", "Unknown user");
            return;
        }
        SignInState::DeviceGrant& device = state->m_devices[user];
        // A code prepared by setNextDeviceCode wins, otherwise 8 random characters are used. The
        // previous code stops working here.
        device.code = device.nextCode.empty() ? randomText().substr(0, 8) : device.nextCode;
        device.nextCode.clear();
        // A new code starts unapproved and unexpired. Whether approval is required belongs to the
        // account and carries over from one request to the next.
        device.approved = false;
        device.expired = false;
        if (device.approvalRequired)
            response.body = commandXml("requestdeviceaccess", "2", "Waiting for the administrator's approval");
        else
            response.body = commandXml("requestdeviceaccess", "1", "Enter the code shown in your browser");
    });

    server.route("/core/2falogin", [state](TestServer& s, const Request& request, Response& response) {
        const std::string user = request.param("userid");
        // The decision is made under the lock, and the session starts after it is released.
        bool accepted = false;
        {
            std::lock_guard<std::mutex> lock(state->m_mutex);
            state->m_lastSignIn = request.params;
            auto second = state->m_secondFactor.find(user);
            // The issued token must not be empty: before a password sign-in, or after the token
            // was used, an empty "token" field would otherwise match.
            if (request.method == "POST" && second != state->m_secondFactor.end() &&
                !second->second.issuedToken.empty() && request.param("token") == second->second.issuedToken &&
                request.param("code") == second->second.code) {
                // Makes the token good for one sign-in, so repeating the same request fails. A
                // wrong code leaves the token in place for another try.
                second->second.issuedToken.clear();
                accepted = true;
            }
        }
        if (!accepted) {
            response.body = commandXml("2falogin", "0", "Invalid verification code");
            return;
        }
        s.startSession(user, response);
        response.body = commandXml("2falogin", "1", "Login successful");
    });

    server.route("/core/registerclientforrmc", [state](TestServer&, const Request& request, Response& response) {
        if (request.user.empty()) {
            response.body = commandXml("registerclientforrmc", "0", "Session is not valid");
            return;
        }
        std::lock_guard<std::mutex> lock(state->m_mutex);
        // Registrations are added without looking for duplicates, so a client that registers twice
        // appears twice.
        state->m_registrations.push_back(request.params);
        response.body = commandXml("registerclientforrmc", "1", "Client registered");
    });

    server.route("/core/getauthenticationinfo", [](TestServer&, const Request& request, Response& response) {
        if (request.user.empty()) {
            response.body = commandXml("getauthenticationinfo", "0", "Session is not valid");
            return;
        }
        response.body = recordsXml("authinfo", "info", {{{"profile", request.user}, {"authenticated", "1"}}});
    });

    server.route("/core/getsystemstatus", [state](TestServer&, const Request& request, Response& response) {
        if (request.user.empty()) {
            unauthorized(response);
            return;
        }
        // A copy, so the profile added next does not pile up in the stored fields. statusFields
        // takes the lock itself, so this handler must not hold it.
        Fields fields = state->statusFields();
        fields.emplace_back("currentprofile", request.user);
        response.body = recordsXml("systemstatus", "status", {fields});
    });
}

} // namespace testsrv
