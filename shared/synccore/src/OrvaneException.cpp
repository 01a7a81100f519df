/*
 * Exceptions here travel as base references yet keep their concrete type, because copying and
 * throwing go through the virtual clone() and rethrow(). Copying duplicates the whole chain of
 * nested exceptions, while the payload is shared between the copies.
 */
#include "OrvaneException.h"

#include <typeinfo>

namespace Orvane {

Exception::Exception() = default;

Exception::Exception(const std::string& msg, const std::shared_ptr<Data::RawData>& data)
    : m_message(msg), m_data(data) {}

Exception::Exception(const std::string& msg) : m_message(msg) {}

// With msg "Cannot open" and arg "a.db" the message becomes "Cannot open: a.db"; an empty arg adds
// no colon.
Exception::Exception(const std::string& msg, const std::string& arg,
                     const std::shared_ptr<Data::RawData>& data)
    : m_message(arg.empty() ? msg : msg + ": " + arg), m_data(data) {}

Exception::Exception(const std::string& msg, const Exception& nested)
    : m_message(msg), m_nested(nested.clone()) {}

Exception::Exception(const Exception& other)
    : std::exception(other),
      m_message(other.m_message),
      m_nested(other.m_nested ? other.m_nested->clone() : nullptr),
      m_data(other.m_data) {}

Exception& Exception::operator=(const Exception& other) {
    if (this == &other)
        return *this;
    // Clone first so that a throwing clone leaves this object unchanged.
    std::unique_ptr<Exception> nested(other.m_nested ? other.m_nested->clone() : nullptr);
    // This string copy is the last step that can throw; the two after it cannot, so a failure
    // never leaves a mix of old and new members.
    m_message = other.m_message;
    m_data = other.m_data;
    m_nested = std::move(nested);
    return *this;
}

Exception::~Exception() noexcept = default;

const char* Exception::what() const noexcept { return m_message.c_str(); }

const char* Exception::name() const noexcept { return "Exception"; }

const char* Exception::className() const noexcept { return typeid(*this).name(); }

Exception* Exception::clone() const { return new Exception(*this); }

// Throws by the static type written here, so a derived class needs its own override to avoid being
// sliced to Exception.
void Exception::rethrow() const { throw Exception(*this); }

std::string Exception::displayText() const {
    std::string text = name();
    if (!m_message.empty()) {
        text += ": ";
        text += m_message;
    }
    return text;
}

ORVANE_IMPLEMENT_EXCEPTION(StdBootException, Exception, "Standard Boot Exception")

} // namespace Orvane
