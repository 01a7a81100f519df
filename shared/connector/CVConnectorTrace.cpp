/*
 * Hides sensitive parts of form-encoded request bodies and writes the trace line that shows them.
 * The two masking functions return a masked copy and leave their input as it is; the logging
 * function does no masking, so a caller masks first and passes the result on.
 */
#include "CVConnectorTrace.h"

#include "CVConnector.h"

#include <Poco/Logger.h>
#include <Poco/String.h>

namespace Cirvault {

namespace {

// Where an encoded link ends: the end of the value ("&" or the body's end),
// or an encoded blank, tab or line break.
std::size_t linkEnd(const std::string& body, std::size_t from) {
    // Both hex cases are listed because the search runs on the body as sent, not on a lowercased
    // copy.
    static const char* const stops[] = {"%20", "%09", "%0A", "%0D", "%0a", "%0d"};
    std::size_t end = body.find('&', from);
    if (end == std::string::npos)
        end = body.size();
    for (const char* stop : stops) {
        const std::size_t at = body.find(stop, from);
        if (at != std::string::npos && at < end)
            end = at;
    }
    return end;
}

} // namespace

void traceMaskedRequest(const CVConnector& connector, const std::string& op, const std::string& path,
                        const std::string& maskedBody) {
    Poco::Logger& log = Poco::Logger::get("root");
    if (log.trace())
        log.trace(op + " : " + connector.getServerURI() + path + " " + maskedBody);
}

std::string maskAllFormValues(const std::string& formBody) {
    std::string out;
    std::size_t start = 0;
    // "<=" lets a trailing "&" yield one last empty pair, so "a=1&" becomes "a=***&".
    while (start <= formBody.size()) {
        std::size_t end = formBody.find('&', start);
        if (end == std::string::npos)
            end = formBody.size();
        const std::string pair = formBody.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        // Without "=" the whole piece is masked, since it cannot be told from a value; "a=" stays
        // as it is.
        if (eq == std::string::npos)
            out += pair.empty() ? pair : TRACE_MASK;
        else
            out += pair.substr(0, eq + 1) + (eq + 1 < pair.size() ? TRACE_MASK : std::string());
        if (end == formBody.size())
            break;
        out += '&';
        start = end + 1;
    }
    return out;
}

std::string maskEncodedLinks(const std::string& formBody) {
    // Encoded forms of "http://" and "https://" (the reserved set turns ":"
    // and "/" into %3A and %2F), compared without regard to case.
    static const std::string schemes[] = {"http%3a%2f%2f", "https%3a%2f%2f"};
    // Lowercasing keeps the length, so positions found here also hold in formBody.
    const std::string lower = Poco::toLower(formBody);
    std::string out;
    std::size_t pos = 0;
    while (pos < formBody.size()) {
        std::size_t found = std::string::npos;
        for (const std::string& scheme : schemes) {
            const std::size_t at = lower.find(scheme, pos);
            // npos is the largest size_t, so a scheme that is absent never wins.
            if (at < found)
                found = at;
        }
        if (found == std::string::npos) {
            out.append(formBody, pos, std::string::npos);
            break;
        }
        out.append(formBody, pos, found - pos);
        out += TRACE_MASK;
        // The stop itself is kept: "m=http%3A%2F%2Fh%20b" becomes "m=***%20b".
        pos = linkEnd(formBody, found);
    }
    return out;
}

} // namespace Cirvault
