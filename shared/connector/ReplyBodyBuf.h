// A reply body read straight from the connection, in blocks as large as the
// reader asks for, where the library's body streams read 4 KiB at a time.
#pragma once

#include <cstddef>
#include <streambuf>
#include <vector>

namespace Cirvault {

// The body's framing (a length, chunks, the end of the connection) is the
// subclass's; this class gives the ordinary buffered reads of a streambuf
// and, for copies, readArrival, which hands what arrives next straight into
// the caller's block so that each byte is moved once from the connection to
// where it is going. A connection error or broken framing throws from
// either, which an istream turns into badbit.
class ReplyBodyBuf : public std::streambuf {
public:
    // Up to length bytes: what the buffer still holds, else the next
    // arrival from the connection (one receive). 0 at the end of the body.
    std::streamsize readArrival(char* into, std::streamsize length);

protected:
    // The next body bytes from the connection into `into` (at most length,
    // as many as one receive gives); 0 at the end of the body.
    virtual std::streamsize fill(char* into, std::streamsize length) = 0;

    int_type underflow() override;

private:
    std::vector<char> m_buffer; // for buffered reads only, made on first use
};

} // namespace Cirvault
