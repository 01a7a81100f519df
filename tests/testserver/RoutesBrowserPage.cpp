// Pages for a real browser and its script's reports; see RoutesBrowserPage.h.
#include "RoutesBrowserPage.h"

#include "ModelRegistry.h"
#include "Routes.h"
#include "TestServer.h"

#include <map>

namespace testsrv {

namespace {

// Shared by the test and the route handlers; mutex guards both containers and is held for each
// access to them.
struct BrowserPageModel {
    std::mutex mutex;
    std::map<std::string, std::string> pages;
    std::vector<std::pair<std::string, std::string>> reports;
};

std::shared_ptr<BrowserPageModel> browserPageModel(TestServer& server) {
    return serverModel<BrowserPageModel>(server);
}

} // namespace

void setBrowserPage(TestServer& server, const std::string& name, const std::string& html) {
    const auto model = browserPageModel(server);
    std::lock_guard<std::mutex> lock(model->mutex);
    model->pages[name] = html;
}

// Returns a copy made under the lock, so the caller can walk it while further reports arrive.
std::vector<std::pair<std::string, std::string>> browserReports(TestServer& server) {
    const auto model = browserPageModel(server);
    std::lock_guard<std::mutex> lock(model->mutex);
    return model->reports;
}

// Searches a snapshot, so a caller waiting for a report has to call again. result is left
// unchanged when the answer is false.
bool browserReport(TestServer& server, const std::string& what, std::string& result) {
    for (const auto& report : browserReports(server))
        if (report.first == what) {
            result = report.second;
            return true;
        }
    return false;
}

void installBrowserPageRoutes(TestServer& server) {
    // The handlers' captured pointer keeps the model alive; the registry holds only a weak one,
    // and pages would otherwise vanish between calls.
    const auto model = browserPageModel(server);
    server.routePrefix(BROWSER_PAGE_PREFIX, [model](TestServer&, const Request& request, Response& response) {
        const std::string name = request.path.substr(BROWSER_PAGE_PREFIX.size());
        std::lock_guard<std::mutex> lock(model->mutex);
        // Looked up on each request, so a page can be set or replaced after the routes are
        // installed.
        const auto page = model->pages.find(name);
        if (page == model->pages.end()) {
            response.status = 404;
            response.contentType = "text/plain";
            response.body = "no page " + name;
            return;
        }
        response.contentType = "text/html; charset=UTF-8";
        response.body = page->second;
    });
    server.route(BROWSER_REPORT_PATH, [model](TestServer&, const Request& request, Response& response) {
        {
            std::lock_guard<std::mutex> lock(model->mutex);
            model->reports.emplace_back(request.param("what"), request.param("result"));
        }
        // Status 204 means a reply without a body.
        response.status = 204;
        response.contentType = "text/plain";
    });
}

} // namespace testsrv
