// Pages for a real browser (RoutesBrowserPage.cpp):
//   GET BROWSER_PAGE_PREFIX + name
//        -> the HTML page a test set under that name (text/html), 404
//           while none is set
//   GET BROWSER_REPORT_PATH?what=W&result=R
//        -> 204; the page's script tells the test an outcome, kept as
//           (what, result) in the order the reports arrived
// No session is needed: the pages play the server's web pages, and their
// script reports what it saw in the browser.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsrv {

class TestServer;

const std::string BROWSER_PAGE_PREFIX = "/browserpage/";
const std::string BROWSER_REPORT_PATH = "/browserreport";

// Serves html as the page BROWSER_PAGE_PREFIX + name.
void setBrowserPage(TestServer& server, const std::string& name, const std::string& html);

// The reports that arrived so far, in order: (what, result).
std::vector<std::pair<std::string, std::string>> browserReports(TestServer& server);

// The result of the first report of what; false when none arrived yet.
bool browserReport(TestServer& server, const std::string& what, std::string& result);

} // namespace testsrv
