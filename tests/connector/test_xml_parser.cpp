#include "CVConnectorXmlParser.h"
#include "ReplyCharFilter.h"

#include "LogCapture.h"

#include <Poco/Exception.h>
#include <Poco/SAX/SAXException.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using Cirvault::CVXmlHandler;
using Cirvault::OrvaneXmlParser::parseOrvaneXML;

namespace {

using Map = RecordMap::Map;

std::vector<Map> maps(const RecordList& list) {
    std::vector<Map> out;
    for (const auto& r : list)
        out.push_back(r ? r->snapshot() : Map());
    return out;
}

// Reads xml with unreadable records kept apart, once without and once with
// a record sink; check sees the handler and the records read either way.
void readWithAndWithoutSink(const std::string& xml,
                            const std::function<void(CVXmlHandler&, const RecordList&)>& check) {
    for (const bool withSink : {false, true}) {
        SCOPED_TRACE(withSink ? "with sink" : "without sink");
        CVXmlHandler handler("rec");
        handler.keepUnreadableApart(true);
        RecordList taken;
        if (withSink)
            handler.setRecordSink([&taken](RecordPtr record) { taken.push_back(std::move(record)); });
        std::istringstream in(xml);
        ASSERT_NO_THROW(Cirvault::parseReplyXml(handler, in));
        check(handler, withSink ? taken : handler.getParsedData());
    }
}

struct ParseCase {
    const char* name;
    std::string xml;
    std::vector<Map> records;
    std::vector<Map> meta;
};

// Every case is read with the record name "rec" by a handler on a SAX parser
// set up the way the connector sets it up.
const std::vector<ParseCase> kCases = {
    {"NoRecordElement", "<root><other><a>1</a></other></root>", {}, {}},
    {"FlatRecordsInDocumentOrder",
     "<root><rec><a>1</a><b>x</b></rec><rec><a>2</a></rec></root>",
     {{{"a", "1"}, {"b", "x"}}, {{"a", "2"}}},
     {}},
    {"LaterDuplicateChildWins", "<root><rec><a>1</a><a>2</a></rec></root>", {{{"a", "2"}}}, {}},
    {"TextKeptUntrimmedAndEntitiesDecoded",
     "<root><rec><a>  x  </a><b>salt &amp; pepper</b><c>line1\nline2</c></rec></root>",
     {{{"a", "  x  "}, {"b", "salt & pepper"}, {"c", "line1\nline2"}}},
     {}},
    {"EmptyChildrenGiveEmptyValues", "<root><rec><a/><b></b></rec></root>", {{{"a", ""}, {"b", ""}}}, {}},
    {"AttributesNotStored", "<root><rec id=\"7\"><a kind=\"k\">v</a></rec></root>", {{{"a", "v"}}}, {}},
    {"ElementsOutsideRecordsNotStored",
     "<root><total>3</total><rec><a>1</a></rec><status>ok</status></root>",
     {{{"a", "1"}}},
     {}},
    {"MetaRecordsKeptApart",
     "<root><meta><total>3</total></meta><rec><a>1</a></rec></root>",
     {{{"a", "1"}}},
     {{{"total", "3"}}}},
    // A nested child: each end tag stores the text gathered since the most
    // recently opened field began, under that field's name.
    {"NestedChildrenStoreInnermostName",
     "<root><rec><a><b>y</b>tail</a><c>z</c></rec></root>",
     {{{"b", "ytail"}, {"c", "z"}}},
     {}},
    {"NamespacedElementsComparedByLocalName",
     "<p:root xmlns:p=\"urn:x\"><p:rec><p:a>1</p:a><b>2</b></p:rec></p:root>",
     {{{"a", "1"}, {"b", "2"}}},
     {}},
    {"DefaultNamespace", "<root xmlns=\"urn:y\"><rec><a>1</a></rec></root>", {{{"a", "1"}}}, {}},
    {"NonAsciiText",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><rec><name>Gr\xC3\xBC\xC3\x9F"
     "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x81</name></rec></root>",
     {{{"name", "Gr\xC3\xBC\xC3\x9F"
                "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x81"}}},
     {}},
    {"Latin1DeclaredIsDeliveredAsUtf8",
     std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><root><rec><a>caf\xE9</a></rec></root>"),
     {{{"a", "caf\xC3\xA9"}}},
     {}},
    {"CdataAndCommentsIgnoredButTextKept",
     "<root><!-- c --><rec><a><![CDATA[<raw> & ]]></a></rec></root>",
     {{{"a", "<raw> & "}}},
     {}},
    {"TextDirectlyInRecordNotStored", "<root><rec>loose<a>1</a>more</rec></root>", {{{"a", "1"}}}, {}},
    // A record inside a record: the inner one is a record of its own,
    // handed over once; the outer one's fields before and after it are lost.
    {"NestedRecordTakenOnceOuterDropped",
     "<root><rec><a>1</a><rec><b>2</b></rec><c>3</c></rec><rec><d>4</d></rec></root>",
     {{{"b", "2"}}, {{"d", "4"}}},
     {}},
    {"RecordsNestedThreeDeep", "<root><rec><rec><rec><a>1</a></rec></rec></rec></root>", {{{"a", "1"}}}, {}},
    {"MetaInsideRecordIsMetaOnly",
     "<root><rec><a>1</a><meta><n>5</n></meta><c>3</c></rec></root>",
     {},
     {{{"n", "5"}}}},
    {"RecordInsideMetaIsRecordOnly",
     "<root><meta><n>5</n><rec><a>1</a></rec><m>6</m></meta></root>",
     {{{"a", "1"}}},
     {}},
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class XmlParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(XmlParserCases, HandlerCollectsRecordsAndMeta) {
    const ParseCase& c = GetParam();
    CVXmlHandler handler("rec");
    std::istringstream in(c.xml);
    Cirvault::parseReplyXml(handler, in);
    EXPECT_EQ(c.records, maps(handler.getParsedData()));
    EXPECT_EQ(c.meta, maps(handler.getMetaData()));
}

TEST_P(XmlParserCases, OneCallParserReturnsRecordsOnly) {
    const ParseCase& c = GetParam();
    std::istringstream in(c.xml);
    EXPECT_EQ(c.records, maps(parseOrvaneXML("rec", in)));
}

// With a record sink the records go to the sink, each as its element ends,
// with the same fields and in the same order; the handler keeps none of
// them, and the meta elements as always.
TEST_P(XmlParserCases, SinkTakesTheSameRecordsAsTheyEnd) {
    const ParseCase& c = GetParam();
    CVXmlHandler handler("rec");
    RecordList taken;
    handler.setRecordSink([&taken](RecordPtr record) { taken.push_back(std::move(record)); });
    std::istringstream in(c.xml);
    Cirvault::parseReplyXml(handler, in);
    EXPECT_EQ(c.records, maps(taken));
    EXPECT_TRUE(handler.getParsedData().empty());
    EXPECT_EQ(c.meta, maps(handler.getMetaData()));
}

INSTANTIATE_TEST_SUITE_P(Replies, XmlParserCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// ---- Characters XML 1.0 cannot carry ----

struct UnreadableCase {
    const char* name;
    std::string xml;
    std::vector<Map> records;
    std::vector<Map> unreadable;
    std::vector<Map> meta;
};

const std::string OK_REC = "<rec><id>ok</id></rec>";
std::string doc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root>" + body + OK_REC + "</root>";
}

const std::vector<UnreadableCase> kUnreadable = {
    {"ControlCharacter", doc("<rec><id>1</id><name>ctl\x01name.txt</name></rec>"), {{{"id", "ok"}}},
     {{{"id", "1"}, {"name", "ctl\\x01name.txt"}}}, {}},
    {"NulAndEscapeAndDelete", doc(std::string("<rec><name>a") + '\0' + "b\x1B\x7F</name></rec>"), {{{"id", "ok"}}},
     {{{"name", "a\\x00b\\x1B\x7F"}}}, {}},
    {"CharacterReference", doc("<rec><name>a&#1;b&#x1F;c&#9;</name></rec>"), {{{"id", "ok"}}},
     {{{"name", "a\\x01b\\x1Fc\t"}}}, {}},
    {"ReferenceToSurrogateOrPastTheEnd", doc("<rec><name>&#xD800;&#1114112;</name></rec>"), {{{"id", "ok"}}},
     {{{"name", "\\uD800\\U00110000"}}}, {}},
    {"ByteThatIsNoUtf8", doc("<rec><name>caf\xE9.txt</name></rec>"), {{{"id", "ok"}}},
     {{{"name", "caf\\xE9.txt"}}}, {}},
    {"SequenceCutShort", doc("<rec><name>x\xC3</name><b>y</b></rec>"), {{{"id", "ok"}}},
     {{{"name", "x\\xC3"}}}, {}},
    {"Surrogate", doc("<rec><name>\xED\xA0\x80</name></rec>"), {{{"id", "ok"}}},
     {{{"name", "\\xED\\xA0\\x80"}}}, {}},
    {"NonCharacterFFFE", doc("<rec><name>a\xEF\xBF\xBE</name></rec>"), {{{"id", "ok"}}},
     {{{"name", "a\\uFFFE"}}}, {}},
    {"InCdata", doc("<rec><name><![CDATA[a\x02]>b]]></name></rec>"), {{{"id", "ok"}}},
     {{{"name", "a\\x02]>b"}}}, {}},
    {"BetweenFields", doc("<rec>\x03<id>7</id></rec>"), {{{"id", "ok"}}}, {{{"id", "7"}}}, {}},
    {"MetaKeepsTheEscapedText", doc("<meta><status>S\x04</status></meta>"), {{{"id", "ok"}}}, {},
     {{{"status", "S\\x04"}}}},
    {"Latin1DeclaredStillRefusesControls",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><root><rec><a>caf\xE9</a></rec><rec><name>\x05</name></rec></root>",
     {{{"a", "caf\xC3\xA9"}}}, {{{"name", "\\x05"}}}, {}},
    {"InnerRecordOfANestedPairRefused", doc("<rec><a>1</a><rec><name>\x06</name></rec></rec>"), {{{"id", "ok"}}},
     {{{"name", "\\x06"}}}, {}},
    // The encoding is read from the whole declaration, however long.
    {"LongDeclarationNamesLatin1",
     "<?xml version=\"1.0\"" + std::string(300, ' ') + "encoding\t =\n 'ISO-8859-1'" + std::string(300, ' ') +
         "standalone=\"yes\"?><root><rec><a>caf\xE9</a></rec><rec><name>\x05</name></rec></root>",
     {{{"a", "caf\xC3\xA9"}}}, {{{"name", "\\x05"}}}, {}},
    // A version value longer than what is kept of a whole declaration: the
    // encoding after it is still read.
    {"LongVersionValueThenLatin1",
     "<?xml version=\"1." + std::string(1000, '0') +
         "\" encoding=\"ISO-8859-1\"?><root><rec><a>caf\xE9</a></rec><rec><name>\x05</name></rec></root>",
     {{{"a", "caf\xC3\xA9"}}}, {{{"name", "\\x05"}}}, {}},
    {"LongDeclarationNamesUtf8",
     "<?xml version=\"1.0\"" + std::string(1000, ' ') + "encoding=\"UTF-8\"?><root><rec><name>caf\xE9</name></rec>" +
         OK_REC + "</root>",
     {{{"id", "ok"}}}, {{{"name", "caf\\xE9"}}}, {}},
    // Character references of any length: leading zeros change nothing.
    {"ZeroPaddedReferenceToAControl", doc("<rec><name>a&#00000000000000000001;b&#x000000000000000001F;</name></rec>"),
     {{{"id", "ok"}}}, {{{"name", "a\\x01b\\x1F"}}}, {}},
    {"ZeroPaddedReferenceToACharacter",
     doc("<rec><name>&#000000000000000000065;&#x0000000000000000000263a;&#0000000000000000000009;</name></rec>"),
     {{{"name", "A\xE2\x98\xBA\t"}}, {{"id", "ok"}}}, {}, {}},
    {"ZeroPaddedReferenceToNul", doc("<rec><name>&#0000000000000000000000;&#x00000000000000000;</name></rec>"),
     {{{"id", "ok"}}}, {{{"name", "\\x00\\x00"}}}, {}},
    {"LongReferencePastTheLastCodePoint",
     doc("<rec><name>&#99999999999999999999999999;&#x0000000000000110000;&#x00000FFFFFFFFFFFFFFFF;</name></rec>"),
     {{{"id", "ok"}}}, {{{"name", "\\U00110000\\U00110000\\U00110000"}}}, {}},
};

void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

class XmlUnreadableCases : public ::testing::TestWithParam<UnreadableCase> {};

// The record holding the character is set aside, escaped, with the fields
// that name it alone; the others are read as ever, with or without a sink.
TEST_P(XmlUnreadableCases, RecordSetAsideAloneWithOrWithoutSink) {
    const UnreadableCase& c = GetParam();
    readWithAndWithoutSink(c.xml, [&c](CVXmlHandler& handler, const RecordList& records) {
        EXPECT_EQ(c.records, maps(records));
        EXPECT_EQ(c.unreadable, maps(handler.getUnreadableRecords()));
        EXPECT_EQ(c.meta, maps(handler.getMetaData()));
    });
}

INSTANTIATE_TEST_SUITE_P(Replies, XmlUnreadableCases, ::testing::ValuesIn(kUnreadable),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// A reader that does not take such records apart gets the reply failed,
// as before, with a reason that names the record; the records before it
// are read.
TEST(XmlParser, UnreadableRecordFailsAReaderThatDoesNotTakeItApart) {
    CVXmlHandler handler("rec");
    std::istringstream in(doc("<rec><a>1</a></rec><rec><id>9</id><name>x\x01</name></rec>"));
    try {
        Cirvault::parseReplyXml(handler, in);
        FAIL() << "no exception";
    } catch (const Poco::XML::SAXException& e) {
        EXPECT_NE(std::string::npos, e.message().find("characters XML cannot carry (id=9, name=x\\x01)"))
            << e.message();
    }
    EXPECT_EQ((std::vector<Map>{{{"a", "1"}}}), maps(handler.getParsedData()));
}

std::string filtered(const std::string& text) {
    std::istringstream in(text);
    Cirvault::ReplyCharFilterStream filter(in);
    std::ostringstream out;
    out << filter.rdbuf();
    return out.str();
}

// A reply XML can carry passes byte for byte, whatever its markup, also
// where a character is split between two reads of the source.
TEST(XmlReplyFilter, WellFormedReplyPassesUnchanged) {
    const std::string markup =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE root [<!ENTITY e \"v>\">]>"
        "<!-- a \xC3\xBC - comment --><?pi data > more?><root a=\"x>y\" b='&amp;'>"
        "<rec><a>&amp;&lt;&#65;&#x263A;&e;\t\r\n</a><b><![CDATA[]] ] > ]]]]></b></rec>";
    std::string text = "\xEF\xBB\xBF" + markup;
    // Multi-byte characters across the 64 KiB reads.
    std::string big;
    while (big.size() < 200 * 1024)
        big += "x\xE6\x97\xA5\xF0\x9F\x93\x81\xC3\xBC";
    text += "<rec><n>" + big + "</n></rec></root>";
    EXPECT_EQ(text, filtered(text));
    CVXmlHandler handler("rec");
    std::istringstream in(text);
    ASSERT_NO_THROW(Cirvault::parseReplyXml(handler, in));
    EXPECT_EQ(2u, handler.getParsedData().size());
    EXPECT_TRUE(handler.getUnreadableRecords().empty());
}

// A character reference is passed on with its significant digits alone:
// the same character, whatever the number of leading zeros; one made of
// zeros keeps one, so that a broken reference stays broken.
TEST(XmlReplyFilter, CharacterReferencesLoseTheirLeadingZerosOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<a>&#000000000000000000065;</a>", "<a>&#65;</a>"},
        {"<a>&#x00000000000000000041;&#X41;</a>", "<a>&#x41;&#X41;</a>"},
        {"<a>&#65;&#0;&#00x41;</a>", "<a>&#65;<?cv-unreadable \\x00?>&#0x41;</a>"},
        {"<a>&#0000000000000000000000</a>", "<a>&#0</a>"},
        {"<a>&#;&amp;&unknownentitywithalongname;</a>", "<a>&#;&amp;&unknownentitywithalongname;</a>"},
        {"<a>&#0000000000000000000000", "<a>&#0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, filtered(c.first)) << c.first;
}

// Broken markup stays broken: the reply fails as a whole, as before.
TEST(XmlReplyFilter, CharacterInMarkupStillFailsTheReply) {
    for (const std::string& xml : {std::string("<root><re\x01c/></root>"), std::string("<root a=\"\x01\"/>"),
                                   std::string("<root><!-- \x01 --></root>"),
                                   std::string("<root><a>&#00x41;</a></root>"),
                                   std::string("<root><a>&#0000000000000000000000000041 </a></root>")}) {
        CVXmlHandler handler("rec");
        std::istringstream in(xml);
        EXPECT_THROW(Cirvault::parseReplyXml(handler, in), Poco::Exception) << xml;
    }
}

TEST(XmlParser, CutOffMidRecordKeepsCompletedRecordsAndLogsOneError) {
    testsrv::LogCapture log;
    std::istringstream in("<root><rec><a>1</a></rec><rec><a>2</a><b>unfini");
    RecordList records = parseOrvaneXML("rec", in);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ((Map{{"a", "1"}}), records[0]->snapshot());
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
    EXPECT_EQ(0u, log.lines()[0].text.find("parseOrvaneXML : "));
}

TEST(XmlParser, EmptyStreamGivesEmptyListAndOneErrorLine) {
    testsrv::LogCapture log;
    std::istringstream in("");
    EXPECT_TRUE(parseOrvaneXML("rec", in).empty());
    EXPECT_EQ(1u, log.count("parseOrvaneXML : ", Poco::Message::PRIO_ERROR));
}

TEST(XmlParser, HandlerLeavesParseErrorsToTheCaller) {
    CVXmlHandler handler("rec");
    std::istringstream in("<root><rec><a>1</a></rec><rec>");
    EXPECT_THROW(Cirvault::parseReplyXml(handler, in), Poco::Exception);
    EXPECT_EQ(1u, handler.getParsedData().size());
}

// A record reaches the sink when its end tag is read, before the rest of
// the reply: the meta element before it is already there, and a reply cut
// off later has handed over the records completed before the cut.
TEST(XmlParser, SinkTakesEachRecordAtItsEndTag) {
    CVXmlHandler handler("rec");
    std::vector<std::size_t> metasSeen;
    RecordList taken;
    handler.setRecordSink([&](RecordPtr record) {
        metasSeen.push_back(handler.getMetaData().size());
        taken.push_back(std::move(record));
    });
    std::istringstream in("<root><meta><n>2</n></meta><rec><a>1</a></rec><rec><a>2</a></rec><rec><a>3</a");
    EXPECT_THROW(Cirvault::parseReplyXml(handler, in), Poco::Exception);
    EXPECT_EQ((std::vector<Map>{{{"a", "1"}}, {{"a", "2"}}}), maps(taken));
    EXPECT_EQ((std::vector<std::size_t>{1, 1}), metasSeen);
}

TEST(XmlParser, CopiesShareTheRecordMaps) {
    CVXmlHandler handler("rec");
    std::istringstream in("<root><rec><a>1</a></rec></root>");
    Cirvault::parseReplyXml(handler, in);
    RecordList first = handler.getParsedData();
    RecordList second = handler.getParsedData();
    first[0]->set("a", "changed");
    EXPECT_EQ("changed", second[0]->get("a"));
}

TEST(XmlParser, SecondParseStartsWithEmptyLists) {
    CVXmlHandler handler("rec");
    std::istringstream one("<root><meta><n>1</n></meta><rec><a>1</a></rec><rec><a>2</a></rec></root>");
    Cirvault::parseReplyXml(handler, one);
    std::istringstream two("<root><rec><a>3</a></rec></root>");
    Cirvault::parseReplyXml(handler, two);
    EXPECT_EQ((std::vector<Map>{{{"a", "3"}}}), maps(handler.getParsedData()));
    EXPECT_TRUE(handler.getMetaData().empty());
}

TEST(XmlParser, RecordNameCanBeSetLater) {
    CVXmlHandler handler;
    handler.setRecordName("entry");
    std::istringstream in("<root><entry><path>/a</path></entry></root>");
    Cirvault::parseReplyXml(handler, in);
    EXPECT_EQ((std::vector<Map>{{{"path", "/a"}}}), maps(handler.getParsedData()));
}

TEST(XmlParser, PrintParsedDataWritesMetaThenRecordsAtDebugLevel) {
    CVXmlHandler handler("rec");
    std::istringstream in("<root><meta><total>1</total></meta><rec><b>2</b><a>1</a></rec></root>");
    Cirvault::parseReplyXml(handler, in);
    testsrv::LogCapture log;
    handler.printParsedData();
    std::vector<std::string> texts;
    for (const auto& line : log.lines()) {
        EXPECT_EQ(Poco::Message::PRIO_DEBUG, line.priority);
        texts.push_back(line.text);
    }
    EXPECT_EQ((std::vector<std::string>{" === META DATA  ===", "total : 1", " === RECORD DATA  ===", "a : 1", "b : 2",
                                        " ********************************** "}),
              texts);
}

} // namespace

// Records set aside are kept by their names only and up to a bound: a reply
// whose every record holds a character XML cannot carry leaves the first
// MAX_UNREADABLE_KEPT of them with their naming fields (long ones cut on a
// character boundary), none of their bodies, and a count of all.
TEST(XmlParser, RecordsSetAsideAreKeptByNameWithinABound) {
    using Cirvault::MAX_UNREADABLE_KEPT;
    using Cirvault::MAX_UNREADABLE_NAME_BYTES;
    const std::size_t total = MAX_UNREADABLE_KEPT * 3;
    const std::string body(4000, 'b');
    std::string longName;
    while (longName.size() < MAX_UNREADABLE_NAME_BYTES + 10)
        longName += "\xE6\x97\xA5";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root>";
    for (std::size_t i = 0; i < total; ++i) {
        const std::string n = std::to_string(i);
        xml += "<rec><id>" + n + "</id><name>" + (i == 1 ? longName : "bad\x01" + n) + "</name><path>/p/" + n +
               "</path><fullpath>/p/bad" + n + "</fullpath><friendly>f" + n + "</friendly><body>" + body +
               "</body><other>x\x02</other></rec>";
    }
    xml += OK_REC + "</root>";
    readWithAndWithoutSink(xml, [&](CVXmlHandler& handler, const RecordList& records) {
        EXPECT_EQ((std::vector<Map>{{{"id", "ok"}}}), maps(records));
        EXPECT_EQ(total, handler.unreadableCount());
        const RecordList kept = handler.getUnreadableRecords();
        ASSERT_EQ(MAX_UNREADABLE_KEPT, kept.size());
        std::size_t keptBytes = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const Map fields = kept[i]->snapshot();
            const std::string n = std::to_string(i);
            for (const auto& field : fields) {
                EXPECT_LE(field.second.size(), MAX_UNREADABLE_NAME_BYTES) << field.first;
                keptBytes += field.first.size() + field.second.size();
            }
            if (i == 1) {
                ASSERT_EQ(1u, fields.count("name"));
                const std::string& name = fields.at("name");
                EXPECT_GT(name.size(), MAX_UNREADABLE_NAME_BYTES - 3);
                EXPECT_EQ(0u, name.size() % 3) << "cut inside a character";
                EXPECT_EQ(0, longName.compare(0, name.size(), name));
                continue;
            }
            EXPECT_EQ((Map{{"id", n}, {"name", "bad\\x01" + n}, {"path", "/p/" + n}, {"fullpath", "/p/bad" + n},
                           {"friendly", "f" + n}}),
                      fields);
        }
        // The names alone: far less than the bodies of the records kept.
        EXPECT_LT(keptBytes, MAX_UNREADABLE_KEPT * 100 + MAX_UNREADABLE_NAME_BYTES);
    });
}
