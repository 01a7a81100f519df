#include "ReplyCharFilter.h"

#include <cctype>
#include <cstdio>

namespace Cirvault {

const char* const UNREADABLE_CHAR_TARGET = "cv-unreadable";

namespace {

const std::size_t CHUNK = 64 * 1024;
// Longer than any entity reference a reply writes. Character references are
// read digit by digit, at any length.
const std::size_t LONGEST_REFERENCE = 16;
// Significant digits of a character reference beyond which it names no
// character whatever the digits (the last one, U+10FFFF, has 7 decimal and
// 6 hexadecimal digits).
const std::size_t MOST_REFERENCE_DIGITS = 8;
// What is kept of an XML declaration to read its encoding from: blanks
// outside quotes count as one, a quoted value keeps its first
// LONGEST_DECL_VALUE bytes (a longer value is no encoding name the filter
// knows, and stays one), and at most LONGEST_DECL bytes in all, more than a
// well-formed declaration then takes.
const std::size_t LONGEST_DECL_VALUE = 64;
const std::size_t LONGEST_DECL = 512;

std::string hexByte(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(c));
    return text;
}

std::string escapedCodePoint(unsigned long cp) {
    char text[24];
    if (cp <= 0xFF)
        std::snprintf(text, sizeof text, "\\x%02lX", cp);
    else if (cp <= 0xFFFF)
        std::snprintf(text, sizeof text, "\\u%04lX", cp);
    else
        std::snprintf(text, sizeof text, "\\U%08lX", cp);
    return text;
}

// XML 1.0, production Char.
bool allowedInXml(unsigned long cp) {
    if (cp < 0x20)
        return cp == 0x9 || cp == 0xA || cp == 0xD;
    if (cp >= 0xD800 && cp <= 0xDFFF)
        return false;
    if (cp == 0xFFFE || cp == 0xFFFF)
        return false;
    return cp <= 0x10FFFF;
}

bool referenceByte(unsigned char c) {
    return std::isalnum(c) || c == '#' || c == '_' || c == '.' || c == '-' || c == ':';
}

// The code point of a character reference ("&#65;", "&#x41;"); false for
// anything else, an entity reference included. Values past the last code
// point are held at one past it.
bool codePointOf(const std::string& reference, unsigned long& cp) {
    if (reference.size() < 4 || reference[1] != '#')
        return false;
    const bool hex = reference[2] == 'x';
    const std::size_t first = hex ? 3 : 2;
    const std::size_t end = reference.size() - 1; // the ";"
    if (first >= end)
        return false;
    unsigned long value = 0;
    for (std::size_t i = first; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(reference[i]);
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x110000)
            value = 0x110000;
    }
    cp = value;
    return true;
}

// The value of encoding="..." in an XML declaration's text; "" when none.
std::string declaredEncoding(const std::string& decl) {
    const std::size_t at = decl.find("encoding");
    if (at == std::string::npos)
        return std::string();
    std::size_t i = decl.find_first_of("\"'", at);
    if (i == std::string::npos)
        return std::string();
    const std::size_t end = decl.find(decl[i], i + 1);
    if (end == std::string::npos)
        return std::string();
    std::string value = decl.substr(i + 1, end - i - 1);
    for (char& c : value)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value;
}

} // namespace

ReplyCharFilterBuf::ReplyCharFilterBuf(std::istream& source) : m_source(source) {}

ReplyCharFilterBuf::int_type ReplyCharFilterBuf::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    m_out.clear();
    std::streambuf* source = m_source.rdbuf();
    while (m_out.empty() && !m_ended) {
        m_in.resize(CHUNK);
        // The source's buffer is read directly, so that its exceptions (a
        // reply too large, a broken connection) reach the parser.
        const std::streamsize got = source ? source->sgetn(&m_in[0], static_cast<std::streamsize>(CHUNK)) : 0;
        if (got <= 0) {
            m_ended = true;
            endOfInput();
            break;
        }
        m_in.resize(static_cast<std::size_t>(got));
        if (m_atStart) {
            m_atStart = false;
            // UTF-16 or UTF-32 (a byte order mark or a zero byte among the
            // first two): read as sent, the parser judges it.
            const unsigned char a = static_cast<unsigned char>(m_in[0]);
            const unsigned char b = m_in.size() > 1 ? static_cast<unsigned char>(m_in[1]) : 1;
            m_passThrough = a == 0 || b == 0 || (a == 0xFE && b == 0xFF) || (a == 0xFF && b == 0xFE);
        }
        if (m_passThrough) {
            m_out.swap(m_in);
            break;
        }
        for (char c : m_in)
            take(static_cast<unsigned char>(c));
    }
    if (m_out.empty())
        return traits_type::eof();
    setg(&m_out[0], &m_out[0], &m_out[0] + m_out.size());
    return traits_type::to_int_type(*gptr());
}

void ReplyCharFilterBuf::take(unsigned char c) {
    switch (m_state) {
    case State::Text:
        textByte(c, false);
        return;
    case State::CData:
        textByte(c, true);
        return;
    case State::Reference:
        if (c == ';') {
            m_pending += static_cast<char>(c);
            endReference();
            return;
        }
        if (characterReferenceByte(c))
            return;
        if (!m_charReference && referenceByte(c) && m_pending.size() < LONGEST_REFERENCE) {
            m_pending += static_cast<char>(c);
            return;
        }
        // Not a reference the filter judges: as it came, for the parser to
        // refuse.
        flushReference();
        take(c);
        return;
    case State::AfterLt:
        m_out += static_cast<char>(c);
        if (c == '!') {
            m_pending.clear();
            m_state = State::AfterBang;
        } else if (c == '?') {
            m_decl.clear();
            m_inDecl = true;
            m_declQuote = 0;
            m_declValue = 0;
            m_last1 = 0;
            m_state = State::Pi;
        } else {
            m_quote = 0;
            m_state = c == '>' ? State::Text : State::Tag;
        }
        return;
    case State::AfterBang: {
        m_out += static_cast<char>(c);
        m_pending += static_cast<char>(c);
        static const std::string COMMENT = "--";
        static const std::string CDATA = "[CDATA[";
        m_last1 = m_last2 = 0;
        if (m_pending == COMMENT) {
            m_state = State::Comment;
        } else if (m_pending == CDATA) {
            m_state = State::CData;
        } else if (COMMENT.compare(0, m_pending.size(), m_pending) != 0 &&
                   CDATA.compare(0, m_pending.size(), m_pending) != 0) {
            m_quote = 0;
            m_brackets = 0;
            for (char p : m_pending)
                m_brackets += p == '[' ? 1 : p == ']' ? -1 : 0;
            m_state = c == '>' && m_brackets <= 0 ? State::Text : State::Decl;
        }
        return;
    }
    case State::Tag:
        m_out += static_cast<char>(c);
        if (m_quote) {
            if (c == static_cast<unsigned char>(m_quote))
                m_quote = 0;
        } else if (c == '"' || c == '\'') {
            m_quote = static_cast<char>(c);
        } else if (c == '>') {
            m_state = State::Text;
        }
        return;
    case State::Decl:
        m_out += static_cast<char>(c);
        if (m_quote) {
            if (c == static_cast<unsigned char>(m_quote))
                m_quote = 0;
        } else if (c == '"' || c == '\'') {
            m_quote = static_cast<char>(c);
        } else if (c == '[') {
            ++m_brackets;
        } else if (c == ']') {
            --m_brackets;
        } else if (c == '>' && m_brackets <= 0) {
            m_state = State::Text;
        }
        return;
    case State::Comment:
        m_out += static_cast<char>(c);
        if (c == '>' && m_last1 == '-' && m_last2 == '-')
            m_state = State::Text;
        m_last2 = m_last1;
        m_last1 = c;
        return;
    case State::Pi:
        m_out += static_cast<char>(c);
        if (m_inDecl)
            declarationByte(c);
        if (c == '>' && m_last1 == '?') {
            endDeclaration();
            m_state = State::Text;
        }
        m_last1 = c;
        return;
    }
}

void ReplyCharFilterBuf::textByte(unsigned char c, bool inCData) {
    if (m_needed > 0) {
        bool fits = c >= 0x80 && c <= 0xBF;
        if (fits && m_sequence.size() == 1) {
            // The second byte's narrower ranges: no overlong form, no
            // surrogate, nothing past U+10FFFF.
            const unsigned char lead = static_cast<unsigned char>(m_sequence[0]);
            if (lead == 0xE0)
                fits = c >= 0xA0;
            else if (lead == 0xED)
                fits = c <= 0x9F;
            else if (lead == 0xF0)
                fits = c >= 0x90;
            else if (lead == 0xF4)
                fits = c <= 0x8F;
        }
        if (!fits) {
            flushSequence(inCData);
            textByte(c, inCData);
            return;
        }
        m_sequence += static_cast<char>(c);
        if (--m_needed > 0)
            return;
        // U+FFFE and U+FFFF are the only whole sequences XML forbids.
        if (m_sequence == "\xEF\xBF\xBE" || m_sequence == "\xEF\xBF\xBF")
            marker(m_sequence[2] == '\xBE' ? "\\uFFFE" : "\\uFFFF", inCData);
        else
            m_out += m_sequence;
        m_sequence.clear();
        m_last2 = m_last1;
        m_last1 = 0x80;
        return;
    }
    if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) {
        marker(hexByte(c), inCData);
        return;
    }
    if (c >= 0x80 && m_checkUtf8) {
        std::size_t more = 0;
        if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3;
        if (more == 0) {
            marker(hexByte(c), inCData);
            return;
        }
        m_sequence.assign(1, static_cast<char>(c));
        m_needed = more;
        return;
    }
    if (inCData) {
        m_out += static_cast<char>(c);
        if (c == '>' && m_last1 == ']' && m_last2 == ']')
            m_state = State::Text;
        m_last2 = m_last1;
        m_last1 = c;
        return;
    }
    if (c == '<') {
        m_out += '<';
        m_state = State::AfterLt;
    } else if (c == '&') {
        m_pending.assign(1, '&');
        m_charReference = false;
        m_state = State::Reference;
    } else {
        m_out += static_cast<char>(c);
    }
}

void ReplyCharFilterBuf::flushSequence(bool inCData) {
    std::string escaped;
    for (char s : m_sequence)
        escaped += hexByte(static_cast<unsigned char>(s));
    m_sequence.clear();
    m_needed = 0;
    marker(escaped, inCData);
}

void ReplyCharFilterBuf::marker(const std::string& escaped, bool inCData) {
    const std::string instruction = std::string("<?") + UNREADABLE_CHAR_TARGET + " " + escaped + "?>";
    if (inCData) {
        // A section cannot hold markup: it is closed around the instruction.
        m_out += "]]>" + instruction + "<![CDATA[";
        m_last1 = m_last2 = 0;
    } else {
        m_out += instruction;
    }
}

bool ReplyCharFilterBuf::characterReferenceByte(unsigned char c) {
    if (!m_charReference) {
        if (m_pending == "&" && c == '#') {
            // "&#": a character reference, read at any length.
            m_pending += '#';
            m_charReference = true;
            m_hexReference = false;
            m_referenceDigits = 0;
            m_referenceTooLarge = false;
            return true;
        }
        return false;
    }
    if (c == 'x' && m_pending == "&#" && m_referenceDigits == 0) {
        m_pending += 'x';
        m_hexReference = true;
        return true;
    }
    const bool digit = (c >= '0' && c <= '9') || (m_hexReference && std::isxdigit(c));
    if (!digit)
        return false;
    ++m_referenceDigits;
    // Leading zeros change nothing: the reference keeps its significant
    // digits alone, and past MOST_REFERENCE_DIGITS of them only that it
    // names no character.
    const std::size_t prefix = m_hexReference ? 3 : 2;
    if (c == '0' && m_pending.size() == prefix)
        return true;
    if (m_pending.size() - prefix < MOST_REFERENCE_DIGITS)
        m_pending += static_cast<char>(c);
    else
        m_referenceTooLarge = true;
    return true;
}

void ReplyCharFilterBuf::restoreZero(std::size_t digitsEnd) {
    // A character reference is written again from its significant digits
    // ("&#0065;" as "&#65;"), in a bounded length; one made of zeros alone
    // keeps one ("&#000;" as "&#0;", "&#00x41;" as "&#0x41;").
    const std::size_t prefix = m_hexReference ? 3 : 2;
    if (m_charReference && m_referenceDigits > 0 && digitsEnd == prefix)
        m_pending.insert(prefix, 1, '0');
}

void ReplyCharFilterBuf::flushReference() {
    restoreZero(m_pending.size());
    m_out += m_pending;
    m_pending.clear();
    m_charReference = false;
    m_referenceTooLarge = false;
    m_state = State::Text;
}

void ReplyCharFilterBuf::endReference() {
    restoreZero(m_pending.size() - 1);
    unsigned long cp = 0;
    if (codePointOf(m_pending, cp) && (m_referenceTooLarge || !allowedInXml(cp)))
        marker(escapedCodePoint(m_referenceTooLarge ? 0x110000 : cp), false);
    else
        m_out += m_pending;
    m_pending.clear();
    m_charReference = false;
    m_referenceTooLarge = false;
    m_state = State::Text;
}

void ReplyCharFilterBuf::declarationByte(unsigned char c) {
    const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (m_declQuote) {
        if (c == static_cast<unsigned char>(m_declQuote)) {
            m_declQuote = 0;
        } else {
            if (m_declValue >= LONGEST_DECL_VALUE)
                return;
            ++m_declValue;
        }
    } else if (c == '"' || c == '\'') {
        m_declQuote = static_cast<char>(c);
        m_declValue = 0;
    } else if (space) {
        if (!m_decl.empty() && m_decl.back() == ' ')
            return;
        c = ' ';
    }
    if (m_decl.size() < LONGEST_DECL)
        m_decl += static_cast<char>(c);
}

void ReplyCharFilterBuf::endDeclaration() {
    if (!m_inDecl)
        return;
    m_inDecl = false;
    // The XML declaration names the encoding; only UTF-8 (the default) is
    // checked byte by byte, since a single-byte encoding has no invalid byte.
    if (m_decl.compare(0, 3, "xml") == 0 && m_decl.size() > 3 && std::isspace(static_cast<unsigned char>(m_decl[3]))) {
        const std::string encoding = declaredEncoding(m_decl);
        m_checkUtf8 = encoding.empty() || encoding == "utf-8" || encoding == "utf8";
    }
}

void ReplyCharFilterBuf::endOfInput() {
    if (m_needed > 0)
        flushSequence(m_state == State::CData);
    if (m_state == State::Reference)
        flushReference();
}

ReplyCharFilterStream::ReplyCharFilterStream(std::istream& source) : std::istream(nullptr), m_buf(source) {
    rdbuf(&m_buf);
    exceptions(std::ios::badbit);
}

} // namespace Cirvault
