// Hands web addresses, files and folders to the desktop's browser or opener.
#include "UtilPath.h"
#include "Variant.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Process.h>

#include <thread>
#include <vector>

namespace Orvane {
namespace Util {

namespace {

// True when the text starts with a URI scheme ("https:", "file:", "mailto:").
bool hasScheme(const std::string& text) {
    std::string::size_type i = 0;
    if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
        return false;
    for (i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':')
            return true;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return false;
}

// Web addresses go as they are; a local path is made absolute so that the
// started program can never take it for one of its options.
std::string openerArgument(const std::string& url) {
    if (url.empty() || url[0] == '/' || hasScheme(url))
        return url;
    return Poco::Path::current() + url;
}

// Starts program with one argument, without a shell, and reaps it in the
// background so that finished openers do not linger as zombies.
void startDetached(const std::string& program, const std::string& argument) {
    std::vector<std::string> args{argument};
    Poco::ProcessHandle handle = Poco::Process::launch(program, args);
    std::thread([handle]() {
        try {
            handle.wait();
        } catch (...) {
        }
    }).detach();
}

} // namespace

void launchDefaultBrowser(const std::string& url) {
    Poco::Logger& log = Poco::Logger::get("Util::launchDefaultBrowser");
    const std::string argument = openerArgument(url);

    std::string command;
    try {
        Data::VariantRow config;
        if (config.read("localconfig.xml") && config.hasField("BrowserLaunchCommand"))
            command = config["BrowserLaunchCommand"].getString();
    } catch (const Data::BadVariantRequest&) {
        log.error("launchDefaultBrowser - BrowserLaunchCommand in localconfig.xml is not a text, "
                  "using xdg-open");
        command.clear();
    }

    if (!command.empty()) {
        try {
            startDetached(command, argument);
        } catch (...) {
            log.error("launchDefaultBrowser - Caught unknown exception launching browser command");
        }
        return;
    }
    try {
        startDetached("xdg-open", argument);
    } catch (...) {
        log.error("launchDefaultBrowser - Caught unknown exception launching xdg-open");
    }
}

} // namespace Util
} // namespace Orvane
