/*
 * Matches a request target against a fixed prefix table and picks a handler by the route and by an
 * access check on the request's headers. Targets starting with /webedit have an access check of
 * their own; the rest must pass the local-program check. The gate is entered before the choice is
 * made, and the resulting handler is wrapped so that its destruction leaves the gate again. A
 * request that fails to parse, or that the gate turns away, gets an uncounted 404 handler.
 */
#include "RequestHandlerFactory.h"

#include "FSAppRunner.h"
#include "FSWebConnectionGuard.h"
#include "FSWebHandlerSupport.h"
#include "FSWebHandlers.h"
#include "FSWebRequestGate.h"
#include "FSWebRequestGuard.h"
#include "UtilEscape.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Sync {

namespace {

using Make = Poco::Net::HTTPRequestHandler* (*)();

template <typename Handler>
Poco::Net::HTTPRequestHandler* make() {
    return new Handler;
}

// The first matching prefix wins, so an entry that begins with another entry's text must stand
// before it.
struct Route {
    const char* prefix;
    Make make; // null: the endpoint has no handler in this program
};

// Decided by the target's first characters, in this order, case-sensitive.
const Route ROUTES[] = {
    {"/status", &make<CoreStatusRequestHandler>},
    {"/share", nullptr},
    {"/getoverlaystatus", &make<CoreOverlayStatusRequestHandler>},
    {"/getsharelink", &make<CoreGetShareLink>},
    {"/viewwebfile", &make<CoreViewWebFile>},
    {"/webedit", &make<CoreWebEdit>},
    {"/syncnow", &make<CoreSyncNow>},
    {"/lock", &make<CoreLock>},
    {"/unlock", &make<CoreUnlock>},
    {"/filebrowser", &make<CoreFileBrowser>},
    {"/filechanged", &make<CoreFileChanged>},
    {"/resolveconflict", &make<CoreResolveConflict>},
    {"/showui", &make<CoreShowUI>},
    {"/properties", &make<CoreDisplayProperties>},
    {"/excon", &make<CoreConfigRequestHandler>},
    {"/getsharedlink", &make<CoreGetSharedLink>},
    {"/ssologin", &make<CoreSSOLoginRequestHandler>},
};

const std::string WEBEDIT = "/webedit";

// Owns the handler of one request and counts the request as running until
// the server deletes it, however the handler ended.
class CountedHandler : public Poco::Net::HTTPRequestHandler {
public:
    // Takes ownership of inner and of a gate entry already made by the caller; it does not enter
    // the gate itself.
    CountedHandler(std::shared_ptr<FSWebRequestGate> gate, Poco::Net::HTTPRequestHandler* inner)
        : m_gate(std::move(gate)), m_inner(inner) {}
    ~CountedHandler() override {
        // The inner handler goes first: once the gate is left, shutdown may finish and the engine
        // be deleted, so no handler code may run after that.
        m_inner.reset();
        m_gate->leave();
    }
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        m_inner->handleRequest(request, response);
    }

private:
    std::shared_ptr<FSWebRequestGate> m_gate;
    std::unique_ptr<Poco::Net::HTTPRequestHandler> m_inner;
};

} // namespace

RequestHandlerFactory::RequestHandlerFactory(std::shared_ptr<FSWebRequestGate> gate,
                                             std::shared_ptr<FSWebHeadDeadline> headDeadline, unsigned short port)
    : m_gate(std::move(gate)), m_headDeadline(std::move(headDeadline)), m_port(port) {}

Poco::Net::HTTPRequestHandler* RequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
    // The head is in: the connection's time limit no longer applies.
    if (m_headDeadline)
        m_headDeadline->headRead(request.clientAddress().toString());
    const std::string& target = request.getURI();
    try {
        // Parsed only to see whether it throws. This happens before the gate is entered, so the
        // early return has nothing to leave.
        Poco::URI parsed(target);
    } catch (...) {
        return new Core404RequestHandler;
    }
    // From here on, each successful entry needs exactly one leave, by CountedHandler's destructor
    // or by the catch block below.
    if (!m_gate->enter())
        return new Core404RequestHandler;
    try {
        const Route* route = nullptr;
        if (target != "/") {
            for (const Route& r : ROUTES) {
                // "/status?x=1" and "/statusfoo" both match "/status"; a target shorter than the
                // prefix, such as "/stat", does not.
                if (target.compare(0, std::string(r.prefix).size(), r.prefix) == 0) {
                    route = &r;
                    break;
                }
            }
        }
        const FSWebRequestHeaders headers = webRequestHeaders(request);
        const bool webEdit = route && target.compare(0, WEBEDIT.size(), WEBEDIT) == 0;
        WebEditAccess access = WebEditAccess::Refused;
        bool allowed = false;
        if (webEdit) {
            access = webEditAccess(headers, m_port, Loopback::gAppRunner->getServerURL());
            allowed = access != WebEditAccess::Refused;
        } else {
            allowed = isLocalProgramRequest(headers, m_port);
        }
        Poco::Net::HTTPRequestHandler* inner = nullptr;
        // Refusal comes before the route is looked at, so a refused caller gets the same answer
        // for known and unknown targets.
        if (!allowed) {
            inner = new CoreForbiddenRequestHandler;
        } else if (webEdit) {
            // Built here and not through the table, because the handler must be told whether to
            // ask the user.
            inner = new CoreWebEdit(access == WebEditAccess::AskUser);
        } else if (route && route->make) {
            inner = route->make();
        } else {
            // "/" and routes with a null make get the 404 without a log entry.
            if (!route && target != "/") {
                // The query may carry a cookie: only the part before it is logged.
                Poco::Logger::get("Sync").error("URL Handler not found for " +
                                                Util::escapeControls(target.substr(0, target.find('?'))));
            }
            inner = new Core404RequestHandler;
        }
        return new CountedHandler(m_gate, inner);
    } catch (...) {
        m_gate->leave();
        throw;
    }
}

} // namespace Sync
} // namespace Orvane
