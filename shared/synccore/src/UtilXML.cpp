#include "UtilXML.h"

#include <Poco/Logger.h>

#include <tinyxml.h>

#include <algorithm>
#include <mutex>

namespace Orvane {
namespace Util {

namespace {

const std::size_t kStop = std::string::npos;

// TinyXML's own character classes: any byte from 127 up may start a name.
bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isNameStart(unsigned char c) {
    return c >= 127 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(unsigned char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool startsWith(const std::string& text, std::size_t pos, const char* literal, bool ignoreCase) {
    for (std::size_t i = 0; literal[i] != '\0'; ++i, ++pos) {
        if (pos >= text.size())
            return false;
        char a = text[pos];
        char b = literal[i];
        if (ignoreCase) {
            if (a >= 'A' && a <= 'Z')
                a = static_cast<char>(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z')
                b = static_cast<char>(b - 'A' + 'a');
        }
        if (a != b)
            return false;
    }
    return true;
}

std::size_t skipSpace(const std::string& text, std::size_t pos) {
    while (pos < text.size() && isSpace(static_cast<unsigned char>(text[pos])))
        ++pos;
    return pos;
}

// Just past the first occurrence of what at or after pos; kStop when it never
// comes (the parser then stops with an error).
std::size_t pastNext(const std::string& text, std::size_t pos, const char* what) {
    const std::size_t found = text.find(what, pos);
    return found == std::string::npos ? kStop : found + std::char_traits<char>::length(what);
}

// An XML declaration, pos just past "<?xml". TinyXML ends it at the first
// ">", except inside the quoted value of a version, encoding or standalone
// attribute; everything else in it is skipped word by word.
std::size_t skipDeclaration(const std::string& text, std::size_t pos) {
    while (pos < text.size()) {
        if (text[pos] == '>')
            return pos + 1;
        pos = skipSpace(text, pos);
        if (startsWith(text, pos, "version", true) || startsWith(text, pos, "encoding", true) ||
            startsWith(text, pos, "standalone", true)) {
            while (pos < text.size() && isNameChar(static_cast<unsigned char>(text[pos])))
                ++pos;
            pos = skipSpace(text, pos);
            if (pos >= text.size() || text[pos] != '=')
                return kStop;
            pos = skipSpace(text, pos + 1);
            if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
                const std::size_t close = text.find(text[pos], pos + 1);
                if (close == std::string::npos)
                    return kStop;
                pos = close + 1;
            } else {
                while (pos < text.size() && !isSpace(static_cast<unsigned char>(text[pos])) &&
                       text[pos] != '/' && text[pos] != '>') {
                    if (text[pos] == '"' || text[pos] == '\'')
                        return kStop;
                    ++pos;
                }
            }
        } else {
            while (pos < text.size() && text[pos] != '>' && !isSpace(static_cast<unsigned char>(text[pos])))
                ++pos;
        }
    }
    return kStop;
}

// A start tag, pos just past "<". Attribute values in quotes may hold ">" and
// "/"; the tag closes itself when "/" comes right before its ">".
std::size_t skipStartTag(const std::string& text, std::size_t pos, bool& selfClosing) {
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"' || c == '\'') {
            pos = text.find(c, pos + 1);
            if (pos == std::string::npos)
                return kStop;
        } else if (c == '>') {
            selfClosing = text[pos - 1] == '/';
            return pos + 1;
        }
    }
    return kStop;
}

std::mutex& parseMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::size_t xmlNestingDepth(const std::string& text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    std::size_t pos = 0;
    while ((pos = text.find('<', pos)) != std::string::npos) {
        const unsigned char next = pos + 1 < text.size() ? static_cast<unsigned char>(text[pos + 1]) : 0;
        if (startsWith(text, pos, "<?xml", true)) {
            pos = skipDeclaration(text, pos + 5);
        } else if (startsWith(text, pos, "<!--", false)) {
            pos = pastNext(text, pos + 4, "-->");
        } else if (startsWith(text, pos, "<![CDATA[", false)) {
            pos = pastNext(text, pos + 9, "]]>");
        } else if (next == '/') {
            // An end tag closes the open element; outside every element the
            // parser skips it like any other unknown markup.
            if (depth > 0)
                --depth;
            pos = pastNext(text, pos + 2, ">");
        } else if (isNameStart(next)) {
            // The element is a level of its own even when it closes itself
            // or its tag never ends: the parser descends into it either way.
            deepest = std::max(deepest, depth + 1);
            bool selfClosing = false;
            pos = skipStartTag(text, pos + 1, selfClosing);
            if (pos == kStop)
                break;
            if (!selfClosing)
                ++depth;
        } else {
            // Processing instructions, document types and any other "<"
            // markup: TinyXML reads them up to the first ">".
            pos = pastNext(text, pos + 1, ">");
        }
        if (pos == kStop)
            break;
    }
    return deepest;
}

namespace {
// The longest UTF-8 step TinyXML takes is four bytes.
constexpr std::size_t kParsePadding = 4;
} // namespace

bool parseXML(TiXmlDocument& doc, const std::string& text, XMLWhiteSpace whiteSpace,
              Poco::Logger& logger, const std::string& what) {
    if (xmlNestingDepth(text) > kMaxXMLNesting) {
        logger.error(what + ": the XML is nested deeper than " + std::to_string(kMaxXMLNesting) +
                     " levels and is not read");
        return false;
    }
    std::lock_guard<std::mutex> lock(parseMutex());
    const bool condensedBefore = TiXmlBase::IsWhiteSpaceCondensed();
    TiXmlBase::SetCondenseWhiteSpace(whiteSpace == XMLWhiteSpace::Condense);
    // TinyXML steps over a UTF-8 character by the length its first byte
    // announces, so a text ending inside a character (a damaged file cut in
    // the middle of one) steps over the terminating zero and reads on past
    // the end of the text. Enough zeros after the text stop every such step
    // inside our own copy.
    std::string padded;
    padded.reserve(text.size() + kParsePadding);
    padded = text;
    padded.append(kParsePadding, '\0');
    doc.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
    TiXmlBase::SetCondenseWhiteSpace(condensedBefore);
    return !doc.Error();
}

} // namespace Util
} // namespace Orvane
