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

namespace {

const char* const kXMLEndsInsideElement = "the file ends inside an element";

// A place in text counted the way TinyXML stamps its error places (both from
// 0 here): a line break ("\n", "\r", "\r\n" or "\n\r") starts a line, a
// tab moves to the next multiple of tabSize, a UTF-8 character is one
// column, a byte order mark none.
struct XMLTextPlace {
    int line = 0;
    int column = 0;
};

// One step of the count from pos; answers the position after the step.
std::size_t xmlStepPlace(const std::string& text, std::size_t pos, int tabSize, XMLTextPlace& place) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    const auto at = [&](std::size_t i) -> unsigned char {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    };
    if (c == '\r' || c == '\n') {
        ++place.line;
        place.column = 0;
        ++pos;
        if (at(pos) == (c == '\r' ? '\n' : '\r'))
            ++pos;
        return pos;
    }
    if (c == '\t') {
        if (tabSize > 0)
            place.column = (place.column / tabSize + 1) * tabSize;
        return pos + 1;
    }
    if (c == 0xef && at(pos + 1) != 0 && at(pos + 2) != 0) {
        const unsigned char b = at(pos + 1);
        const unsigned char d = at(pos + 2);
        const bool zeroWidth = (b == 0xbb && d == 0xbf) || (b == 0xbf && (d == 0xbe || d == 0xbf));
        if (!zeroWidth)
            ++place.column;
        return pos + 3;
    }
    int step = TiXmlBase::utf8ByteTable[c];
    if (step <= 0)
        step = 1;
    ++place.column;
    return pos + static_cast<std::size_t>(step);
}

// The place of the byte at offset (or of the end of the text).
XMLTextPlace xmlPlaceOfOffset(const std::string& text, std::size_t offset, int tabSize) {
    XMLTextPlace place;
    for (std::size_t pos = 0; pos < offset && pos < text.size();)
        pos = xmlStepPlace(text, pos, tabSize, place);
    return place;
}

// The offset of the first byte at that place; npos when the count never
// reaches it.
std::size_t xmlOffsetOfPlace(const std::string& text, int line, int column, int tabSize) {
    XMLTextPlace place;
    std::size_t pos = 0;
    while (true) {
        if (place.line == line && place.column == column)
            return pos;
        if (pos >= text.size() || place.line > line)
            return std::string::npos;
        pos = xmlStepPlace(text, pos, tabSize, place);
    }
}

XMLReadStop xmlStopAt(const std::string& text, std::size_t offset, int tabSize, const std::string& reason) {
    const XMLTextPlace place = xmlPlaceOfOffset(text, offset, tabSize);
    XMLReadStop stop;
    stop.line = place.line + 1;
    stop.column = place.column + 1;
    stop.reason = reason;
    return stop;
}

} // namespace

XMLReadStop xmlReadStop(const TiXmlDocument& doc, const std::string& fullText) {
    // The parser sees the text up to its first zero byte.
    const std::string text = fullText.substr(0, fullText.find('\0'));
    const int tabSize = doc.TabSize();
    const std::size_t firstText = skipSpace(text, 0);
    if (firstText == text.size())
        return xmlStopAt(text, text.size(), tabSize, "the file is empty");
    if (doc.Error() && doc.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY)
        return xmlStopAt(text, firstText, tabSize, "it holds no XML element");
    if (doc.Error()) {
        // A place from which no ">" follows is the start of markup that the
        // text ends inside of: reading stopped at the end.
        if (doc.ErrorRow() > 0) {
            const std::size_t offset = xmlOffsetOfPlace(text, doc.ErrorRow() - 1, doc.ErrorCol() - 1, tabSize);
            if (offset == std::string::npos || text.find('>', offset) != std::string::npos) {
                XMLReadStop stop;
                stop.line = doc.ErrorRow();
                stop.column = doc.ErrorCol();
                stop.reason = doc.ErrorDesc();
                return stop;
            }
        }
        return xmlStopAt(text, text.size(), tabSize, kXMLEndsInsideElement);
    }
    // Parsed, but without any element.
    const std::size_t lastOpen = text.rfind('<');
    if (lastOpen != std::string::npos && text.find('>', lastOpen) == std::string::npos)
        return xmlStopAt(text, text.size(), tabSize, kXMLEndsInsideElement);
    const std::size_t lastClose = text.rfind('>');
    return xmlStopAt(text, skipSpace(text, lastClose == std::string::npos ? 0 : lastClose + 1), tabSize,
                  "it holds no XML element");
}

} // namespace Util
} // namespace Orvane
