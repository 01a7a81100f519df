// Bounds on how much of a server reply the client reads: a stream that ends a
// reply body at a byte limit, and the exception that reports a reply past it.
// A compressed reply inflates to many times its size on the wire, so the
// bound is applied to what the reader sees after inflation as well.
#pragma once

#include <Poco/Exception.h>
#include <Poco/Types.h>

#include <istream>
#include <streambuf>
#include <string>

namespace Cirvault {

// A reply, or one field of it, is larger than the client accepts. It is an
// I/O failure of the library's kind, so every handler of library exceptions
// treats it as a failed exchange.
POCO_DECLARE_EXCEPTION(, ReplyTooLargeException, Poco::IOException)

// The source's bytes up to limit; one byte more throws
// ReplyTooLargeException, so a body that is cut short never passes for a
// whole one. The source's own exceptions pass through unchanged.
class LimitedStreamBuf : public std::streambuf {
public:
    LimitedStreamBuf(std::istream& source, Poco::UInt64 limit);

    LimitedStreamBuf(const LimitedStreamBuf&) = delete;
    LimitedStreamBuf& operator=(const LimitedStreamBuf&) = delete;

    // Bytes handed on so far.
    Poco::UInt64 count() const { return m_count; }

protected:
    int_type underflow() override;

private:
    static constexpr std::size_t BUFFER_SIZE = 8192;
    std::streambuf* m_source;
    Poco::UInt64 m_limit;
    Poco::UInt64 m_count = 0;
    char m_buffer[BUFFER_SIZE];
};

// An istream over LimitedStreamBuf. Its exceptions reach the reader (the
// stream rethrows instead of only setting badbit), so a parser or a copier
// stops at once with the reason.
class LimitedInputStream : public std::istream {
public:
    LimitedInputStream(std::istream& source, Poco::UInt64 limit);

    Poco::UInt64 count() const { return m_buf.count(); }

private:
    LimitedStreamBuf m_buf;
};

// The message of a reply that went past limit.
std::string replyTooLargeText(Poco::UInt64 limit);

} // namespace Cirvault
