#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "FSAppRunner.h"
#include "FSRefusedNames.h"
#include "FSUtil.h"
#include "FSWebEditPrompt.h"

#include <Poco/Net/HTTPServerResponse.h>

namespace Orvane {
namespace Sync {

void sendEditHTMLResponse(bool success, Poco::Net::HTTPServerResponse& response) {
    Loopback::guardedReply([&] {
        response.setContentType("text/html");
        std::ostream& out = response.send();
        out << "<!DOCTYPE html>\n"
               "<html>\n"
               "<head>\n"
               "\t<style>\n"
               "\t\tbody { font-family: sans-serif; font-size: 14px; }\n"
               "\t\th2 { border-bottom: 1px solid; }\n"
               "\t\t#statustag {\n"
               "\t\t\tdisplay: inline-block;\n"
               "\t\t\ttext-align: center;\n"
               "\t\t\twhite-space: nowrap;\n"
               "\t\t\tcursor: pointer;\n"
               "\t\t\t-webkit-user-select: none;\n"
               "\t\t\t-moz-user-select: none;\n"
               "\t\t\tuser-select: none;\n"
               "\t\t\tfont-family: inherit;\n"
               "\t\t\tfont-size: 100%;\n"
               "\t\t\tpadding: 0.5em 1em;\n"
               "\t\t\tcolor: #444;\n"
               "\t\t\tcolor: rgba(0, 0, 0, 0.80);\n"
               "\t\t\tborder: none;\n"
               "\t\t\tbackground-color: #E6E6E6;\n"
               "\t\t\ttext-decoration: none;\n"
               "\t\t\tborder-radius: 2px;\n"
               "\t\t}\n"
               "\t</style>\n"
               "</head>\n"
            << (success ? "<body onload=\"javascript:window.close();\">\n" : "<body>\n")
            << "\t<h2 class=\"btn\">Edit in Desktop</h2>\n"
               "\t<p>For document editing to work properly, you need the latest sync app installed and running on "
               "your computer. Make sure you are also logged in as the same user account as in the web site.</p>\n"
               "\t<div id=\"statustag\">Load "
            << (success ? "OK" : "FAILED")
            << "</div>\n"
               "</body>\n"
               "</html>\n";
    });
}

// The server's web pages ask the desktop to open a server file for editing:
// it is downloaded into a folder of its own below the web-edit folder and
// opened (the upload of the edited file is the web-edit worker's). The
// browser gets a page telling whether that worked. A navigation that names
// the account's server opens at once; any other that the router lets
// through is put to the user first (see FSWebRequestGuard).
void CoreWebEdit::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    bool success = false;
    try {
        const std::string path = Loopback::queryOf(request).get("path");
        if (!path.empty()) {
            if (m_askFirst && !askWebEdit(path, Loopback::gAppRunner->getServerURL())) {
                Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
                return;
            }
            // A path whose names could not be names on this disk, one that
            // names no file, leads through "." or "..", or whose file name
            // is too long for this disk is refused before any sign-in; the
            // user is told why in one error notice. A page the user is asked
            // about first gets that notice only after an Open, one question
            // at a time.
            const std::string problem = webEditPathProblem(path);
            if (refuseWebEditOfRefusedName(path) || (!problem.empty() && !refuseWebEdit(path, problem))) {
                sendEditHTMLResponse(false, response);
                return;
            }
            std::shared_ptr<Cirvault::CVConnector> connection =
                Loopback::signInForRequest("Authentication Failed or bad 2FA code or Bad Dev Auth Code", false);
            if (connection)
                success = launchQuickEdit(connection, Loopback::gWebEditPath, path);
        }
    } catch (...) {
        Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
        return;
    }
    sendEditHTMLResponse(success, response);
}

} // namespace Sync
} // namespace Orvane
