#include "CVConnectorXmlParser.h"

#include "LogCapture.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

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
