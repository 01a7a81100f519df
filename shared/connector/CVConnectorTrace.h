// Trace lines of requests whose bodies need more hiding than the request
// cycle's own line gives them: bodies of unknown form (DRM requests), mails
// that carry share links, sign-ins that carry answers.
#pragma once

#include <string>

namespace Cirvault {

class CVConnector;

// What a trace line shows in place of a hidden value.
const std::string TRACE_MASK = "***";

// Logs op + " : " + server URL + path + " " + body at trace level on "root".
// The body must already be masked.
void traceMaskedRequest(const CVConnector& connector, const std::string& op, const std::string& path,
                        const std::string& maskedBody);

// A form body with every value replaced by "***" (names kept).
std::string maskAllFormValues(const std::string& formBody);

// An encoded form body with every http:// or https:// link inside a value
// replaced by "***" (up to the end of the value or an encoded blank or line
// break).
std::string maskEncodedLinks(const std::string& formBody);

} // namespace Cirvault
