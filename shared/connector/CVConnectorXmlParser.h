// Reading server replies into records. A reply is a root element holding
// record elements, each with one level of child elements carrying text;
// every record element becomes one map (child name -> child text), and
// "meta" elements are collected the same way into a list of their own.
#pragma once

#include "RecordList.h"

#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>

#include <cstddef>
#include <functional>
#include <istream>
#include <string>

namespace Cirvault {

// The longest text one element of a reply may carry. The longest texts the
// server sends are paths, messages and remote-management payloads such as a
// pushed configuration: kilobytes, tens of kilobytes at most. 4 MiB leaves
// ample room for them and keeps one runaway field (a reply that is one
// endless text) from filling memory while the reply as a whole may still be
// large.
const std::size_t MAX_REPLY_FIELD_BYTES = 4 * 1024 * 1024;

// What a reader keeps of the records it sets aside (SetAsideRecords): those
// a handler keeps apart for characters XML cannot carry, and those a sync
// delta refuses for their names. The first MAX_UNREADABLE_KEPT of them, each
// with only the fields that name it in a report and the short fields that
// tell which local item it stands for (type, size, time, versions: a sync
// delta pairs a rename into such a name with the item it leaves),
// UNREADABLE_NAME_FIELDS, each of those cut to MAX_UNREADABLE_NAME_BYTES. The
// rest are counted. A reply whose records are all set aside is thus read in
// the memory of a few records, not of the whole reply. The cut is the
// longest path a local item can have: a path the pairing compares with a
// local one is never cut.
const std::size_t MAX_UNREADABLE_KEPT = 500;
const std::size_t MAX_UNREADABLE_NAME_BYTES = 4096;
extern const char* const UNREADABLE_NAME_FIELDS[16];

// Records set aside while a reply is read, within the bound above.
class SetAsideRecords {
public:
    // Counts record. While fewer than MAX_UNREADABLE_KEPT are kept, keeps a
    // copy of its naming fields (cut on a character boundary) and answers
    // it; past the bound answers null.
    RecordPtr add(const RecordMap& record);
    // The copies kept, in the order added.
    const RecordList& kept() const { return m_kept; }
    // How many records were added, those not kept included.
    std::size_t count() const { return m_count; }
    void clear();

private:
    RecordList m_kept;
    std::size_t m_count = 0;
};

// SAX handler of one server reply. Register it on a Poco::XML::SAXParser as
// content handler and as lexical handler, with the namespaces and
// namespace-prefixes features on: element names are compared by local name.
// Parse errors are the parser's exceptions; the handler's only exception is
// ReplyTooLargeException, for a text longer than MAX_REPLY_FIELD_BYTES.
//
// A record element nested inside another is taken as a record of its own
// and the outer one is dropped: the inner record is handed over once, with
// or without a sink. A record that held a character XML 1.0 cannot carry
// (read through parseReplyXml, see ReplyCharFilter.h) fails the reply with
// a SAXException naming it, unless the reader takes such records apart
// (keepUnreadableApart): then it is set aside among the unreadable records,
// with those characters shown escaped, and the rest of the reply is read.
class CVXmlHandler : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler {
public:
    // Without a record name only "meta" elements are collected.
    CVXmlHandler();
    explicit CVXmlHandler(const std::string& recordName);
    ~CVXmlHandler() override;

    CVXmlHandler(const CVXmlHandler&) = delete;
    CVXmlHandler& operator=(const CVXmlHandler&) = delete;

    void setRecordName(const std::string& recordName);

    // Hands each record element to sink as it ends instead of keeping it in
    // the parsed data ("meta" elements are kept as always): a caller that
    // turns records into its own form as they arrive holds one record's map
    // at a time instead of a whole reply's.
    using RecordSink = std::function<void(RecordPtr)>;
    void setRecordSink(RecordSink sink);

    // Copies of the lists; the records themselves are shared with the handler.
    RecordList getParsedData() const;
    RecordList getMetaData() const;
    // For readers that report such records one by one and can do without
    // them (the sync delta, listings): a record holding a character XML
    // cannot carry is kept apart instead of failing the reply.
    void keepUnreadableApart(bool apart) { m_unreadableApart = apart; }
    // The records that held a character XML 1.0 cannot carry, in document
    // order, each with such characters written escaped ("\x01"): the first
    // MAX_UNREADABLE_KEPT of them with the fields that name them alone
    // (above). They are in neither the parsed data nor handed to the sink.
    // Meta elements keep the escaped text and stay meta.
    RecordList getUnreadableRecords() const;
    // How many records were set aside, those not kept included.
    std::size_t unreadableCount() const { return m_unreadable.count(); }

    // Writes the meta and record fields to the logger "root" at debug level.
    void printParsedData() const;

    // ContentHandler
    void setDocumentLocator(const Poco::XML::Locator* loc) override;
    void startDocument() override;
    void endDocument() override;
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override;
    void ignorableWhitespace(const Poco::XML::XMLChar ch[], int start, int length) override;
    void processingInstruction(const Poco::XML::XMLString& target, const Poco::XML::XMLString& data) override;
    void startPrefixMapping(const Poco::XML::XMLString& prefix, const Poco::XML::XMLString& uri) override;
    void endPrefixMapping(const Poco::XML::XMLString& prefix) override;
    void skippedEntity(const Poco::XML::XMLString& name) override;

    // LexicalHandler
    void startDTD(const Poco::XML::XMLString& name, const Poco::XML::XMLString& publicId,
                  const Poco::XML::XMLString& systemId) override;
    void endDTD() override;
    void startEntity(const Poco::XML::XMLString& name) override;
    void endEntity(const Poco::XML::XMLString& name) override;
    void startCDATA() override;
    void endCDATA() override;
    void comment(const Poco::XML::XMLChar ch[], int start, int length) override;

private:
    const Poco::XML::Locator* m_locator = nullptr;
    std::string m_recordName;
    RecordList m_records;
    RecordList m_meta;
    RecordSink m_sink;
    SetAsideRecords m_unreadable;
    RecordPtr m_current;
    bool m_inRecord = false;
    bool m_currentIsRecord = false;
    bool m_currentUnreadable = false;
    bool m_unreadableApart = false;
    std::string m_fieldName;
    std::string m_text;
};

namespace OrvaneXmlParser {

// Parses a whole reply and returns its records. A parse error (malformed or
// empty input) is logged on "root" as one error line and the records
// completed before it are returned; meta records are dropped.
RecordList parseOrvaneXML(const std::string& recordName, std::istream& in);

} // namespace OrvaneXmlParser

// Writes meta and record fields to the logger "root" at debug level, as
// CVXmlHandler::printParsedData does.
void printRecords(const RecordList& meta, const RecordList& records);

// A record's fields as "key=value" joined by ", ", for log lines and errors.
std::string describeRecord(const RecordMap& record);

// Parses a reply with a CVXmlHandler set up as every connector call does,
// through the filter of characters XML cannot carry (ReplyCharFilter.h);
// the parser's exceptions pass to the caller.
void parseReplyXml(CVXmlHandler& handler, std::istream& in);

} // namespace Cirvault
