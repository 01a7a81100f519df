/*
 * Loads default settings from a property list into a map and expands user and home variables in
 * text. Constructing a CVDefaultCfg runs init, which fills the map through readPropertyList on the
 * one platform kind that has such a file; lookups then read only the map. While parsing, a
 * PLISTHandler writes straight into the caller's map, pairing each string with the key remembered
 * before it. Expansion does not depend on the map: it asks the environment, the account database
 * and the home path anew on each call.
 */
#include "CVConnectorDefaultCfg.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/String.h>
#include <Poco/XML/XMLString.h>

#include <pwd.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace Cirvault {

namespace {

// Platform kind whose defaults live in a property list; this system is kind 2.
const int PLIST_PLATFORM = 1;
const int THIS_PLATFORM = 2;

// The search resumes behind the inserted value, so a value that itself contains the variable is
// not expanded again and the loop ends. For "${USER}/x" and "ann" it goes on at position 3. The
// variable must not be empty, since an empty text is found at every position.
void replaceAll(std::string& text, const std::string& variable, const std::string& value) {
    std::size_t pos = 0;
    while ((pos = text.find(variable, pos)) != std::string::npos) {
        text.replace(pos, variable.size(), value);
        pos += value.size();
    }
}

// The strings in entry point into buffer, so the name has to be copied into the returned string
// before the buffer goes away.
std::string accountUserName() {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when no account matches and then leaves found null, hence both
    // tests.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::string();
}

} // namespace

// Strips a single trailing slash, so callers can append "/" themselves: "/home/ann/" becomes
// "/home/ann". A home of "/" passes the empty check and becomes "", which still joins correctly to
// "/Library".
std::string getCurrentHomePath() {
    std::string home = Poco::Path::home();
    if (home.empty())
        throw std::out_of_range("home directory is empty");
    if (home.back() == '/')
        home.pop_back();
    return home;
}

// A USER that is set but empty counts as set and gives ""; the account database is not asked then.
std::string getCurrentUserName() {
    // Service machines and containers often start programs without USER.
    if (Poco::Environment::has("USER"))
        return Poco::Environment::get("USER");
    return accountUserName();
}

// ---- CVDefaultCfg ----

CVDefaultCfg::CVDefaultCfg() : m_platformKind(THIS_PLATFORM) {
    init();
}

CVDefaultCfg::~CVDefaultCfg() = default;

void CVDefaultCfg::init() {
    if (m_platformKind != PLIST_PLATFORM)
        return;
    const std::string path =
        getCurrentHomePath() + "/" + "Library" + "/" + "Preferences" + "/" + DEFAULTCFG_DOMAIN + ".defaultcfg.plist";
    // The result is ignored: without a readable file the lookups simply find fewer keys or none.
    // Values already in the map survive another init, because the handler does not overwrite.
    readPropertyList(path, m_defaults);
}

// Uses find because operator[] would insert the missing key, which getAllKeys would then list.
std::string CVDefaultCfg::getString(const std::string& key) {
    auto it = m_defaults.find(key);
    return it == m_defaults.end() ? std::string() : it->second;
}

std::string CVDefaultCfg::getExpandedString(const std::string& key) {
    return expandString(getString(key));
}

void CVDefaultCfg::getAllKeys(std::vector<std::string>& keys) {
    for (const auto& entry : m_defaults)
        keys.push_back(entry.first);
}

// The order matters: a "${HOME}" brought in by the user name is still expanded, but a "${USER}"
// inside the home path is not. The home path is fetched even if the text has no variable, so an
// empty home directory throws for any text.
std::string CVDefaultCfg::expandString(const std::string& text) {
    std::string result = text;
    replaceAll(result, "${USER}", getCurrentUserName());
    replaceAll(result, "${HOME}", getCurrentHomePath());
    return result;
}

bool CVDefaultCfg::readPropertyList(const std::string& path, std::map<std::string, std::string>& values) {
    try {
        if (!Poco::File(path).exists())
            return false;
        Poco::FileInputStream in(path);
        PLISTHandler handler(values);
        Poco::XML::SAXParser parser;
        // The handler compares local names, which SAX guarantees only with namespace processing
        // on.
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
        // The usual document type names a DTD on the web: never fetch it.
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        parser.setContentHandler(&handler);
        // The property travels as a void pointer and is read back as a LexicalHandler. With two
        // base classes the cast is needed to pass the address of that base, not the start of the
        // object.
        parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                           static_cast<Poco::XML::LexicalHandler*>(&handler));
        Poco::XML::InputSource source(in);
        parser.parse(&source);
        return true;
    } catch (const Poco::Exception&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- PLISTHandler ----

PLISTHandler::PLISTHandler(std::map<std::string, std::string>& values) : m_values(values) {}

void PLISTHandler::setDocumentLocator(const Poco::XML::Locator*) {}
void PLISTHandler::startDocument() {}
void PLISTHandler::endDocument() {}

void PLISTHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                const Poco::XML::XMLString&, const Poco::XML::Attributes&) {
    if (Poco::XML::fromXMLString(localName) == "key")
        m_key.clear();
}

// Every end tag takes and clears the collected text, so the line break and indent before an
// element are joined to its text and trimmed off. Other value types are not stored: after key A
// with an integer, then key B with string x, only B is in the map.
void PLISTHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                              const Poco::XML::XMLString&) {
    const std::string name = Poco::XML::fromXMLString(localName);
    const std::string text = Poco::trim(m_text);
    m_text.clear();
    if (name == "key") {
        m_key = text;
    } else if (name == "string") {
        // The key stays remembered: further strings (an array) are dropped.
        if (!m_key.empty())
            m_values.emplace(m_key, text);
    }
}

// A parser may deliver one text in several pieces, for instance around an entity such as "&amp;",
// so the pieces are appended. The array has no terminator; only start and length bound it.
void PLISTHandler::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    m_text.append(Poco::XML::fromXMLString(Poco::XML::XMLString(ch + start, static_cast<std::size_t>(length))));
}

void PLISTHandler::ignorableWhitespace(const Poco::XML::XMLChar[], int, int) {}
void PLISTHandler::processingInstruction(const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}
void PLISTHandler::startPrefixMapping(const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}
void PLISTHandler::endPrefixMapping(const Poco::XML::XMLString&) {}
void PLISTHandler::skippedEntity(const Poco::XML::XMLString&) {}
void PLISTHandler::startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}
void PLISTHandler::endDTD() {}
void PLISTHandler::startEntity(const Poco::XML::XMLString&) {}
void PLISTHandler::endEntity(const Poco::XML::XMLString&) {}
// Nothing to do at the CDATA borders, as the text between them arrives through characters like any
// other.
void PLISTHandler::startCDATA() {}
void PLISTHandler::endCDATA() {}
void PLISTHandler::comment(const Poco::XML::XMLChar[], int, int) {}

} // namespace Cirvault
