// A reply body as the XML parser may read it. A server writes names as it
// finds them on disk, and a name may hold characters that XML 1.0 cannot
// carry (control characters, bytes that are no UTF-8); one such character
// would fail the whole reply. The filter passes every byte of a well-formed
// reply through unchanged (a character reference loses its leading zeros
// only) and replaces each character that XML 1.0 forbids in text (written
// as it is or as a character reference of any length, one past the last
// code point included) with the processing instruction
// UNREADABLE_CHAR_TARGET whose data is the character escaped: "\x01" for a
// control character or a byte that is no UTF-8, "\uFFFE" for a code point.
// The reply handler marks the record that held one, so that record alone is
// refused. Bytes are checked as UTF-8 unless the XML declaration, read
// whole, names another encoding. Characters in markup (names of elements
// and attributes) pass unchanged: such a reply is broken as a whole and
// fails to parse as before. What the filter holds at any time is bounded,
// whatever the reply.
#pragma once

#include <istream>
#include <streambuf>
#include <string>

namespace Cirvault {

// The target of the processing instruction that stands for a character
// XML cannot carry.
extern const char* const UNREADABLE_CHAR_TARGET;

class ReplyCharFilterBuf : public std::streambuf {
public:
    explicit ReplyCharFilterBuf(std::istream& source);
    ReplyCharFilterBuf(const ReplyCharFilterBuf&) = delete;
    ReplyCharFilterBuf& operator=(const ReplyCharFilterBuf&) = delete;

protected:
    int_type underflow() override;

private:
    enum class State { Text, Reference, AfterLt, AfterBang, Tag, Comment, Pi, CData, Decl };

    void take(unsigned char c);
    void textByte(unsigned char c, bool inCData);
    void endOfInput();
    void flushSequence(bool inCData);
    void marker(const std::string& escaped, bool inCData);
    bool characterReferenceByte(unsigned char c);
    void restoreZero(std::size_t digitsEnd);
    void flushReference();
    void endReference();
    void declarationByte(unsigned char c);
    void endDeclaration();

    std::istream& m_source;
    std::string m_in;
    std::string m_out;
    bool m_ended = false;
    State m_state = State::Text;
    bool m_checkUtf8 = true;
    bool m_passThrough = false;
    bool m_atStart = true;
    std::string m_sequence;  // an incomplete UTF-8 sequence of text
    std::size_t m_needed = 0;
    std::string m_pending;   // a reference, or what follows "<!", not yet judged
    // A character reference ("&#", "&#x") in m_pending: its digits seen,
    // leading zeros included, and whether its significant digits ran past
    // any character.
    bool m_charReference = false;
    bool m_hexReference = false;
    std::size_t m_referenceDigits = 0;
    bool m_referenceTooLarge = false;
    std::string m_decl;      // the XML declaration, read for its encoding (bounded)
    bool m_inDecl = false;
    char m_declQuote = 0;    // the quote of the declaration's value being read
    std::size_t m_declValue = 0;
    char m_quote = 0;
    int m_brackets = 0;
    unsigned char m_last1 = 0;
    unsigned char m_last2 = 0;
};

// An istream over a ReplyCharFilterBuf.
class ReplyCharFilterStream : public std::istream {
public:
    explicit ReplyCharFilterStream(std::istream& source);

private:
    ReplyCharFilterBuf m_buf;
};

} // namespace Cirvault
