// One way in to TinyXML's parser for every reader of XML text: a nesting check
// before the parse, and the white-space setting chosen per parse.
#pragma once

#include <cstddef>
#include <string>

class TiXmlDocument;

namespace Poco {
class Logger;
}

namespace Orvane {
namespace Util {

// Deepest element nesting a reader accepts. TinyXML parses each nested
// element by recursion, so a damaged file nested thousands of levels deep
// would run the thread out of stack, a crash no handler can catch. The
// system's own documents are at most four levels deep (a table file: table,
// row, entry, value); 64 leaves ample room for them and stays far from any
// thread's stack limit.
constexpr std::size_t kMaxXMLNesting = 64;

// The depth of the deepest element of text (a root element alone is 1),
// counted the way TinyXML reads markup:
// comments, CDATA sections, declarations and other "<?" and "<!" markup hold
// no elements, quoted attribute values are skipped, a self-closing tag does
// not nest and an end tag closes one level.
std::size_t xmlNestingDepth(const std::string& text);

enum class XMLWhiteSpace {
    Keep,     // texts keep their white space exactly
    Condense  // runs of white space become one blank, leading and trailing ones go
};

// Parses text as UTF-8 into doc. A document nested deeper than kMaxXMLNesting
// is not parsed: an error line naming `what` goes to logger and the result is
// false. TinyXML keeps its white-space setting in one process-wide variable;
// it is set as asked, the parse run and the setting restored under one
// process-wide lock, so every parse gets the setting it asked for whatever
// other threads parse at the same time. True when the text parsed without
// error.
bool parseXML(TiXmlDocument& doc, const std::string& text, XMLWhiteSpace whiteSpace,
              Poco::Logger& logger, const std::string& what);

// Where reading a malformed document stopped, and why, for a message that
// names the place.
struct XMLReadStop {
    int line = 0;   // from 1
    int column = 0; // from 1
    std::string reason;
};

// For text that parseXML did not turn into a document with a root element
// (doc as parseXML left it): the line and column where reading stopped,
// counted as TinyXML counts its own error places (a tab moves to the next
// multiple of the document's tab size, a UTF-8 character is one column), and
// a reason:
// - the text ends inside markup or an element not closed (the parser names
//   no place then, or one from which no ">" follows): the end of the text,
//   "the file ends inside an element";
// - nothing but white space: its end, "the file is empty";
// - no element at all: where the first text that is no markup begins (else
//   the end), "it holds no XML element";
// - any other error: the parser's place and its own description.
XMLReadStop xmlReadStop(const TiXmlDocument& doc, const std::string& text);

} // namespace Util
} // namespace Orvane
