#include "ReplyBodyBuf.h"

#include <algorithm>
#include <cstring>

namespace Cirvault {

namespace {
// Enough for the peeks and small reads that go through the buffer; copies
// take the body through readArrival.
const std::size_t BUFFER_SIZE = 64 * 1024;
} // namespace

std::streamsize ReplyBodyBuf::readArrival(char* into, std::streamsize length) {
    if (length <= 0)
        return 0;
    if (gptr() < egptr()) {
        const std::streamsize n = std::min<std::streamsize>(egptr() - gptr(), length);
        std::memcpy(into, gptr(), static_cast<std::size_t>(n));
        gbump(static_cast<int>(n));
        return n;
    }
    return fill(into, length);
}

ReplyBodyBuf::int_type ReplyBodyBuf::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (m_buffer.empty())
        m_buffer.resize(BUFFER_SIZE);
    const std::streamsize n = fill(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
    if (n <= 0)
        return traits_type::eof();
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + n);
    return traits_type::to_int_type(*gptr());
}

} // namespace Cirvault
