/*
 * Builds the displayed text from the number and message given to the constructor; the symbolic
 * name is left out.
 */
#include "ErrorCodes.h"

namespace Cirvault {

ErrorInfo::ErrorInfo(const std::string& name, const std::string& code, const std::string& message)
    : m_name(name), m_code(code), m_message(message) {}

ErrorInfo::~ErrorInfo() = default;

std::string ErrorInfo::getCode() const { return "ZELK-" + m_code + "-" + m_message; }

} // namespace Cirvault
