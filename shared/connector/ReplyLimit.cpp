#include "ReplyLimit.h"

#include <algorithm>

namespace Cirvault {

POCO_IMPLEMENT_EXCEPTION(ReplyTooLargeException, Poco::IOException, "Reply too large")

LimitedStreamBuf::LimitedStreamBuf(std::istream& source, Poco::UInt64 limit)
    : m_source(source.rdbuf()), m_limit(limit) {}

LimitedStreamBuf::int_type LimitedStreamBuf::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (!m_source)
        return traits_type::eof();
    if (m_count >= m_limit) {
        // Exactly limit bytes is a whole reply; anything after it is not.
        if (traits_type::eq_int_type(m_source->sgetc(), traits_type::eof()))
            return traits_type::eof();
        throw ReplyTooLargeException(replyTooLargeText(m_limit));
    }
    // The source's stream buffer is read directly: its exceptions (a time-out,
    // a broken connection, a corrupt compressed stream) reach the reader
    // instead of ending the body early as if it were complete.
    const Poco::UInt64 room = std::min<Poco::UInt64>(BUFFER_SIZE, m_limit - m_count);
    const std::streamsize got = m_source->sgetn(m_buffer, static_cast<std::streamsize>(room));
    if (got <= 0)
        return traits_type::eof();
    m_count += static_cast<Poco::UInt64>(got);
    setg(m_buffer, m_buffer, m_buffer + got);
    return traits_type::to_int_type(*gptr());
}

LimitedInputStream::LimitedInputStream(std::istream& source, Poco::UInt64 limit)
    : std::istream(nullptr), m_buf(source, limit) {
    rdbuf(&m_buf);
    exceptions(std::ios::badbit);
}

std::string replyTooLargeText(Poco::UInt64 limit) {
    return "the server's reply is larger than the " + std::to_string(limit) + " bytes the client accepts";
}

} // namespace Cirvault
