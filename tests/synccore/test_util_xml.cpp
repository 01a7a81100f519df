// The one way in to the XML parser: damaged files nested too deep are refused
// before the parse, and every reader gets its white-space setting whatever was
// parsed before or at the same time.
#include "TempFolder.h"
#include "UtilText.h"
#include "UtilXML.h"
#include "Variant.h"
#include "sqlite_test_support.h"

#include <Poco/Logger.h>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using Util::kMaxXMLNesting;
using Util::xmlNestingDepth;

namespace {

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// n elements each inside the one before.
std::string nested(std::size_t n) { return repeat("<a>", n) + repeat("</a>", n); }

// The deepest element of what TinyXML really builds from text.
std::size_t treeDepth(const TiXmlNode* node) {
    std::size_t deepest = 0;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        const std::size_t d = treeDepth(child) + (child->ToElement() ? 1 : 0);
        if (d > deepest)
            deepest = d;
    }
    return deepest;
}

std::size_t parsedDepth(const std::string& text) {
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return treeDepth(&doc);
}

std::string rowFileWithValue(const std::string& value) {
    return std::string(kVariantXmlDecl) + "<variantrow><rowentry><name>v</name><type>string</type><value>" +
           value + "</value></rowentry></variantrow>\n";
}

std::string tableFileWithValue(const std::string& value) {
    return std::string(kVariantXmlDecl) + "<varianttable><row name=\"r\"><rowentry><name>v</name>" +
           "<type>string</type><value>" + value + "</value></rowentry></row></varianttable>\n";
}

} // namespace

// The count follows the parser's reading of markup. Each case also checks
// the count never falls below the depth TinyXML really builds: a lower count
// would let a deep document through.
TEST(UtilXML, NestingDepthTable) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t depth;
    };
    const std::vector<Case> cases = {
        {"empty text", "", 0},
        {"no markup", "just text", 0},
        {"row file", rowFileWithValue("x"), 3},
        {"table file", tableFileWithValue("x"), 4},
        {"siblings do not nest", "<r>" + repeat("<a></a><b/>", 200) + "</r>", 2},
        {"self-closing tags", "<r><a/><b x=\"1\"/><c\n/></r>", 2},
        {"self-closing with an unquoted value", "<r><a b=c/><d/></r>", 2},
        {"quoted values hide markup", "<r a=\"<b><c>\" d='/>'><e/></r>", 2},
        {"quoted value ending in a slash", "<r a=\"x/\"><e/></r>", 2},
        {"comment hides markup", "<r><!-- <a><b><c> --><e/></r>", 2},
        {"CDATA hides markup", "<r><![CDATA[<a><b><c>]]><e/></r>", 2},
        {"lower-case cdata is other markup", "<r><![cdata[<a>]]><e/></r>", 2},
        {"processing instruction ends at its first >", "<r><?pi a=\"><b>\"?><c/></r>", 3},
        {"declaration value hides markup", "<?xml version=\"><a>\" ?><b/>", 1},
        {"declaration word does not hide markup", "<?xml other=\"><a>\" ?><b/>", 2},
        {"document type", "<r><!DOCTYPE x [ <!ENTITY e \"v\"> ]><a/></r>", 2},
        {"< that starts no tag", "<r>< a><b/></r>", 2},
        {"end tags outside every element", "</x></x></x><a><b/></a>", 2},
        {"end tag closes one level", "<a><b></b><c><d/></c></a>", 3},
        {"non-ASCII element names", "<r><\xC3\xA9t\xC3\xA9><x/></\xC3\xA9t\xC3\xA9></r>", 3},
        {"unterminated comment", "<r><!-- <a><b>", 1},
        {"unterminated start tag", "<r><a b=\"", 2},
        {"deep", nested(500), 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.depth, xmlNestingDepth(c.text));
        EXPECT_GE(xmlNestingDepth(c.text), parsedDepth(c.text));
    }
}

TEST(UtilXML, ParseRefusesDocumentsDeeperThanTheBound) {
    Poco::Logger& logger = Poco::Logger::get("UtilXMLTest");
    sqlite_test::LogCapture log(logger);

    TiXmlDocument atBound;
    EXPECT_TRUE(Util::parseXML(atBound, nested(kMaxXMLNesting), Util::XMLWhiteSpace::Keep, logger, "at"));
    EXPECT_EQ(kMaxXMLNesting, treeDepth(&atBound));
    EXPECT_TRUE(log.channel().lines().empty());

    TiXmlDocument beyond;
    EXPECT_FALSE(Util::parseXML(beyond, nested(kMaxXMLNesting + 1), Util::XMLWhiteSpace::Keep, logger,
                                "beyond"));
    EXPECT_EQ(nullptr, beyond.FirstChild()) << "nothing was parsed";
    EXPECT_TRUE(log.channel().contains("beyond: the XML is nested deeper than 64 levels and is not read"));
}

// A text cut inside a UTF-8 character: TinyXML steps over the character by
// the length its first byte announces, past the end of the text. The bytes
// just beyond this text's end (still inside its own buffer, so the test reads
// nothing it does not own) would complete the document; the parse must stop
// at the text's end and fail instead.
TEST(UtilXML, TextCutInsideACharacterIsNotReadPastItsEnd) {
    Poco::Logger& logger = Poco::Logger::get("UtilXMLTest");
    const std::string cut = "<a>x\xE4";
    for (const std::string& beyond : {std::string("\0\x80</a>", 6), std::string("\x80\0</a>", 6)}) {
        std::string text = cut + beyond;
        text.resize(cut.size()); // the bytes beyond stay in the buffer
        ASSERT_EQ(0, std::memcmp(text.c_str() + cut.size() + 1, beyond.data() + 1, beyond.size() - 1));
        TiXmlDocument doc;
        EXPECT_FALSE(Util::parseXML(doc, text, Util::XMLWhiteSpace::Keep, logger, "cut"))
            << "the document was completed from bytes after the end of the text";
    }
}

// A damaged settings file nested 100000 levels deep would run the parser out
// of stack and end the process; every reader refuses it as an ordinary
// failure instead.
TEST(UtilXML, DeeplyNestedFilesAreAnOrdinaryReadFailure) {
    const std::size_t kDeep = 100000;
    TempFolder dir;
    sqlite_test::LogCapture log(Poco::Logger::get("Variant"));

    const std::string rowPath =
        dir.put("syncclientconfig.xml", std::string(kVariantXmlDecl) + "<variantrow>" + nested(kDeep) + "</variantrow>");
    Data::VariantRow row;
    row["stale"] = Data::VariantField(1);
    EXPECT_FALSE(row.read(rowPath));
    EXPECT_FALSE(row.hasField("stale"));
    EXPECT_TRUE(log.channel().contains("read " + rowPath +
                                       ": the XML is nested deeper than 64 levels and is not read"));

    const std::string tablePath =
        dir.put("table.xml", std::string(kVariantXmlDecl) + "<varianttable><row name=\"r\">" + nested(kDeep) +
                                 "</row></varianttable>");
    Data::VariantTable table;
    EXPECT_FALSE(table.read(tablePath));
    EXPECT_TRUE(table.rows().empty());

    std::string type = "t", message = "m";
    bool result = false;
    EXPECT_FALSE(Util::parseXMLResult("<commands><command><type>x</type>" + nested(kDeep) +
                                          "</command></commands>",
                                      type, result, message));
    EXPECT_EQ("t", type);

    // Hiding the depth behind a declaration or a processing instruction the
    // parser ends early does not get it through either.
    EXPECT_FALSE(row.read(dir.put("pi.xml", "<variantrow>" + repeat("<?x ><a>", kDeep))));
    EXPECT_FALSE(row.read(dir.put("decl.xml", "<variantrow>" + repeat("<?xml a=\"><a>\"?>", kDeep))));
}

// The setting reads never used to restore: a table's blanks depended on
// whether a row file had been read before in the process.
TEST(UtilXML, TableKeepsBlanksBeforeAndAfterARowRead) {
    TempFolder dir;
    const std::string value = "  two  blanks  ";
    const std::string tablePath = dir.put("table.xml", tableFileWithValue(value));
    const std::string rowPath = dir.put("row.xml", rowFileWithValue(value));

    // TinyXML's own default, as in a process that has read nothing yet.
    TiXmlBase::SetCondenseWhiteSpace(true);

    Data::VariantTable before;
    ASSERT_TRUE(before.read(tablePath));
    Data::VariantRow row;
    ASSERT_TRUE(row.read(rowPath));
    Data::VariantTable after;
    ASSERT_TRUE(after.read(tablePath));

    EXPECT_EQ(value, before["r"]["v"].getString());
    EXPECT_EQ(value, row["v"].getString());
    EXPECT_EQ(value, after["r"]["v"].getString());
    EXPECT_TRUE(TiXmlBase::IsWhiteSpaceCondensed()) << "the process-wide setting is left as it was";
}

// Readers that keep blanks and a parse that condenses them, on several
// threads at once: each gets its own setting every time.
TEST(UtilXML, ParsesOnSeveralThreadsEachGetTheirSetting) {
    TempFolder dir;
    const std::string value = "  a   b  ";
    const std::string rowPath = dir.put("row.xml", rowFileWithValue(value));
    const std::string tablePath = dir.put("table.xml", tableFileWithValue(value));
    const std::string reply = Util::getXMLResult("t", true, value);
    const std::string condensable = "<a>" + value + "</a>";

    const int kRounds = 300;
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    auto startTogether = [&ready] {
        ++ready;
        while (ready.load() < 4)
            std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            Data::VariantRow row;
            if (!row.read(rowPath) || row["v"].getString() != value)
                ++wrong;
        }
    });
    threads.emplace_back([&] {
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            Data::VariantTable table;
            if (!table.read(tablePath) || table["r"]["v"].getString() != value)
                ++wrong;
        }
    });
    threads.emplace_back([&] {
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            std::string type, message;
            bool result = false;
            if (!Util::parseXMLResult(reply, type, result, message) || message != value)
                ++wrong;
        }
    });
    threads.emplace_back([&] {
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            TiXmlDocument doc;
            if (!Util::parseXML(doc, condensable, Util::XMLWhiteSpace::Condense,
                                Poco::Logger::get("UtilXMLTest"), "condense") ||
                std::string(doc.FirstChildElement()->GetText()) != "a b")
                ++wrong;
        }
    });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, wrong.load());
}

namespace {

Util::XMLReadStop readStopOf(const std::string& text) {
    TiXmlDocument doc;
    Util::parseXML(doc, text, Util::XMLWhiteSpace::Keep, Poco::Logger::get("UtilXMLTest"), "read stop");
    return Util::xmlReadStop(doc, text);
}

} // namespace

// Where a document is cut, reading stops at its end; the place is counted as
// the parser counts its own error places. The parser's place of an end tag
// that does not match, right where the cut was, is the reference: tabs,
// characters of several bytes and each kind of line break before the cut.
TEST(UtilXML, ReadStopOfACutFileIsItsEndCountedAsTheParserCounts) {
    const std::string contents[] = {
        "",       "x",          "\t",        "ab\tc\t\td", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82",
        "a\nb",   "a\r\nb\tc",  "a\rb",      "a\n\rb",     "\n\n\t\xe2\x82\xac\t",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE("content \"" + content + "\"");
        const std::string cut = "<a>" + content;
        TiXmlDocument reference;
        reference.Parse((cut + "</b>").c_str(), nullptr, TIXML_ENCODING_UTF8);
        ASSERT_TRUE(reference.Error());
        ASSERT_GT(reference.ErrorRow(), 0);
        const Util::XMLReadStop stop = readStopOf(cut);
        EXPECT_EQ(reference.ErrorRow(), stop.line);
        EXPECT_EQ(reference.ErrorCol(), stop.column);
        EXPECT_EQ("the file ends inside an element", stop.reason);
    }
}

TEST(UtilXML, ReadStopTable) {
    const struct {
        const char* what;
        std::string text;
        int line;
        int column;
        const char* reason;
    } cases[] = {
        {"nothing", "", 1, 1, "the file is empty"},
        {"blanks only", "  \n\t\n", 3, 1, "the file is empty"},
        {"plain text", "url=http://x\n", 1, 1, "it holds no XML element"},
        {"text after blank lines", "\n\n  url=x", 3, 3, "it holds no XML element"},
        {"declaration and text", "<?xml version=\"1.0\"?>\nhello", 2, 1, "it holds no XML element"},
        {"a comment alone", "<!-- c -->", 1, 11, "it holds no XML element"},
        {"an opening bracket alone", "<", 1, 2, "the file ends inside an element"},
        {"cut inside the root's name", "<variantr", 1, 10, "the file ends inside an element"},
        {"cut after the root's start tag", "<variantrow>\n", 2, 1, "the file ends inside an element"},
        {"cut inside a text", "<variantrow>\n  <rowentry><name>pass", 2, 23, "the file ends inside an element"},
        {"cut inside an end tag", "<a><b>x</b", 1, 11, "the file ends inside an element"},
        {"cut inside a comment", "<a><!-- note", 1, 13, "the file ends inside an element"},
        {"cut after a zero byte", std::string("<a>\n<b\0>x</b></a>", 17), 2, 3, "the file ends inside an element"},
        {"an end tag that does not match", "<a></b>", 1, 4, "Error reading end tag."},
        {"on the next line", "<a>\n<b></a>", 2, 4, "Error reading end tag."},
        {"an attribute without its closing quote", "<a x=\"1></a>", 1, 4, "Error parsing Element."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Util::XMLReadStop stop = readStopOf(c.text);
        EXPECT_EQ(c.line, stop.line);
        EXPECT_EQ(c.column, stop.column);
        EXPECT_EQ(c.reason, stop.reason);
    }
}
