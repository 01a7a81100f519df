/*
 * Turns an XML server reply into lists of field maps. parseReplyXml connects a handler to a SAX
 * parser and feeds it the input through the character filter. The handler then works as a small
 * state machine: an opening record or meta element starts a map, text gathers in one buffer, a
 * closing child stores that buffer as a field, and the closing outer element passes the map on to
 * a list, the sink or the set-aside records. parseOrvaneXML wraps this for callers that want the
 * records read so far instead of an exception.
 */
#include "CVConnectorXmlParser.h"
#include "ReplyCharFilter.h"
#include "ReplyLimit.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>

#include <utility>

namespace Cirvault {

// SetAsideRecords::add copies these fields and no others, so a field missing here is lost from
// every record set aside. The array size is repeated in the header's declaration and has to agree
// with it.
const char* const UNREADABLE_NAME_FIELDS[16] = {
    "id",       "name",          "path",       "fullpath",      "friendly",   "parent",
    "type",     "isdeleted",     "size",       "modified",      "flags",      "attribs",
    "updateversion", "updatepeer", "createversion", "createpeer"};

namespace {
const std::string META_ELEMENT = "meta";

void logRecords(Poco::Logger& log, const RecordList& records, bool withSeparator) {
    for (const auto& record : records) {
        if (record) {
            for (const auto& field : record->snapshot())
                log.debug(field.first + " : " + field.second);
        }
        if (withSeparator)
            log.debug(" ********************************** ");
    }
}
} // namespace

// The count goes up before the bound is tested, so it can exceed the number of copies kept.
RecordPtr SetAsideRecords::add(const RecordMap& record) {
    ++m_count;
    if (m_kept.size() >= MAX_UNREADABLE_KEPT)
        return RecordPtr();
    RecordMap::Map kept;
    for (const char* field : UNREADABLE_NAME_FIELDS) {
        std::string value;
        if (record.tryGet(field, value)) {
            if (value.size() > MAX_UNREADABLE_NAME_BYTES) {
                // Cut before a character, not inside one.
                std::size_t cut = MAX_UNREADABLE_NAME_BYTES;
                // UTF-8 continuation bytes have the form 10xxxxxx. If a two-byte character fills
                // bytes 4095 and 4096, the byte at 4096 is a continuation, so the cut moves back
                // to 4095 and the whole character goes.
                while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
                    --cut;
                value.resize(cut);
            }
            kept.emplace(field, std::move(value));
        }
    }
    m_kept.push_back(std::make_shared<RecordMap>(std::move(kept)));
    return m_kept.back();
}

void SetAsideRecords::clear() {
    m_kept.clear();
    m_count = 0;
}

CVXmlHandler::CVXmlHandler() = default;

CVXmlHandler::CVXmlHandler(const std::string& recordName) : m_recordName(recordName) {}

CVXmlHandler::~CVXmlHandler() = default;

void CVXmlHandler::setRecordName(const std::string& recordName) {
    m_recordName = recordName;
}

void CVXmlHandler::setRecordSink(RecordSink sink) {
    m_sink = std::move(sink);
}

RecordList CVXmlHandler::getParsedData() const {
    return m_records;
}

RecordList CVXmlHandler::getMetaData() const {
    return m_meta;
}

RecordList CVXmlHandler::getUnreadableRecords() const {
    return m_unreadable.kept();
}

void CVXmlHandler::printParsedData() const {
    printRecords(m_meta, m_records);
}

void printRecords(const RecordList& meta, const RecordList& records) {
    Poco::Logger& log = Poco::Logger::get("root");
    // Leaves before any record is copied by snapshot, which would be wasted work with debug
    // logging off.
    if (!log.debug())
        return;
    log.debug(" === META DATA  ===");
    logRecords(log, meta, false);
    log.debug(" === RECORD DATA  ===");
    logRecords(log, records, true);
}

void CVXmlHandler::setDocumentLocator(const Poco::XML::Locator* loc) {
    m_locator = loc;
}

// Clears the results of an earlier parse but keeps the settings: record name, sink and the choice
// to keep unreadable records apart. Results therefore remain readable after a parse, even a failed
// one, until the next begins.
void CVXmlHandler::startDocument() {
    m_records.clear();
    m_meta.clear();
    m_unreadable.clear();
    m_current.reset();
    m_inRecord = false;
}

void CVXmlHandler::endDocument() {}

void CVXmlHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                const Poco::XML::XMLString&, const Poco::XML::Attributes&) {
    if (localName == m_recordName || localName == META_ELEMENT) {
        // A record or meta element inside another starts afresh: the outer
        // one's fields so far are dropped with it.
        m_current = std::make_shared<RecordMap>();
        m_inRecord = true;
        // The record name is tested first here and in endElement, so if it were "meta" itself,
        // such elements would count as records in both places.
        m_currentIsRecord = localName == m_recordName;
        m_currentUnreadable = false;
        return;
    }
    // Any other element is taken as a field. Clearing the buffer here also discards the whitespace
    // that stood between the previous field and this one.
    m_fieldName = localName;
    m_text.clear();
}

void CVXmlHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                              const Poco::XML::XMLString&) {
    // The map is handed over once, at the end of the element that opened
    // it; the end of an outer element of the same kind finds none.
    if (localName == m_recordName) {
        m_inRecord = false;
        RecordPtr done = std::move(m_current);
        m_current.reset();
        if (!done)
            return;
        // Without keepUnreadableApart a single such record ends the whole parse; records completed
        // before it stay in the list or have already gone to the sink.
        if (m_currentUnreadable && !m_unreadableApart)
            throw Poco::XML::SAXException("a record holds characters XML cannot carry (" + describeRecord(*done) + ")");
        // Tested ahead of the sink, so that a sink never receives a record with escaped
        // characters.
        if (m_currentUnreadable) {
            m_unreadable.add(*done);
        } else if (m_sink) {
            m_sink(std::move(done));
        } else {
            m_records.push_back(std::move(done));
        }
    } else if (localName == META_ELEMENT) {
        m_inRecord = false;
        RecordPtr done = std::move(m_current);
        m_current.reset();
        if (done)
            m_meta.push_back(std::move(done));
    } else if (m_inRecord && m_current) {
        // For <name>a.txt</name> the start tag set m_fieldName to "name" and the text calls filled
        // m_text with "a.txt"; this stores the pair.
        m_current->set(m_fieldName, m_text);
    }
}

// The parser may deliver one text in several pieces, so each call appends and the limit applies to
// the sum.
void CVXmlHandler::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    if (length <= 0)
        return;
    const std::size_t add = static_cast<std::size_t>(length);
    // The check comes before each append, so m_text never exceeds the limit and the subtraction
    // cannot wrap below zero. With 4194300 bytes held, 4 more are accepted and 5 throw.
    if (add > MAX_REPLY_FIELD_BYTES - m_text.size())
        throw ReplyTooLargeException("a text of " + std::to_string(m_text.size() + add) +
                                     " bytes or more in the element \"" + m_fieldName.substr(0, 100) + "\"; at most " +
                                     std::to_string(MAX_REPLY_FIELD_BYTES) + " bytes are accepted");
    m_text.append(ch + start, add);
}

void CVXmlHandler::ignorableWhitespace(const Poco::XML::XMLChar[], int, int) {}
void CVXmlHandler::processingInstruction(const Poco::XML::XMLString& target, const Poco::XML::XMLString& data) {
    // A character the reply filter took out: kept in the text escaped, and
    // the record that held it is refused as a whole.
    if (target != UNREADABLE_CHAR_TARGET || !m_inRecord || !m_current)
        return;
    // Going through characters keeps the escaped text under the same size limit as ordinary text.
    characters(data.data(), 0, static_cast<int>(data.size()));
    // Meta elements are not marked: they keep the escaped text and are collected as usual.
    if (m_currentIsRecord)
        m_currentUnreadable = true;
}
void CVXmlHandler::startPrefixMapping(const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}
void CVXmlHandler::endPrefixMapping(const Poco::XML::XMLString&) {}
void CVXmlHandler::skippedEntity(const Poco::XML::XMLString&) {}
void CVXmlHandler::startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                            const Poco::XML::XMLString&) {}
void CVXmlHandler::endDTD() {}
void CVXmlHandler::startEntity(const Poco::XML::XMLString&) {}
void CVXmlHandler::endEntity(const Poco::XML::XMLString&) {}
// Nothing to do at CDATA boundaries, since the text inside arrives through characters like any
// other.
void CVXmlHandler::startCDATA() {}
void CVXmlHandler::endCDATA() {}
void CVXmlHandler::comment(const Poco::XML::XMLChar[], int, int) {}

std::string describeRecord(const RecordMap& record) {
    std::string out;
    for (const auto& field : record.snapshot())
        out += (out.empty() ? "" : ", ") + field.first + "=" + field.second;
    return out;
}

void parseReplyXml(CVXmlHandler& handler, std::istream& in) {
    Poco::XML::SAXParser parser;
    // The handler compares local names, which the parser supplies when it processes namespaces.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    parser.setContentHandler(&handler);
    // The property travels as an untyped pointer, so the cast must select the LexicalHandler base
    // first; that base lies at a different address from the handler object itself.
    parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                       static_cast<Poco::XML::LexicalHandler*>(&handler));
    ReplyCharFilterStream filtered(in);
    Poco::XML::InputSource source(filtered);
    parser.parse(&source);
}

namespace OrvaneXmlParser {

RecordList parseOrvaneXML(const std::string& recordName, std::istream& in) {
    CVXmlHandler handler(recordName);
    try {
        parseReplyXml(handler, in);
    } catch (const Poco::Exception& e) {
        // The exception for an unreadable record ends here too, because this handler does not keep
        // such records apart. The caller gets the records before it and can tell a cut-off reply
        // from a complete one only by the log.
        Poco::Logger::get("root").error("parseOrvaneXML : " + e.displayText());
    }
    return handler.getParsedData();
}

} // namespace OrvaneXmlParser

} // namespace Cirvault
