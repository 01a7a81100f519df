// Administrator-provided default settings, looked up by key, and the
// expansion of the user-name and home-directory variables in setting values.
//
// The defaults come from a property list that only the desktop platform of
// kind 1 reads; this system is of kind 2, so its defaults are always empty and
// only the expansion is in use.
#pragma once

#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>

#include <map>
#include <string>
#include <vector>

namespace Cirvault {

// Reverse domain name that names the property list of defaults
// (<domain>.defaultcfg.plist in the Library/Preferences folder of the home).
const std::string DEFAULTCFG_DOMAIN = "com.cirvault";

// The user's home directory without a trailing separator. Throws
// std::out_of_range when the home directory is empty.
std::string getCurrentHomePath();
// The login name of the current user: the environment variable USER, or,
// when it is not set, the account database's name of the real user id; ""
// when neither knows one.
std::string getCurrentUserName();

class CVDefaultCfg {
public:
    CVDefaultCfg();
    virtual ~CVDefaultCfg();

    // Reads the property list of defaults on the platform kind that has one.
    void init();
    // The stored value of the key, "" when absent.
    std::string getString(const std::string& key);
    // getString passed through expandString.
    std::string getExpandedString(const std::string& key);
    // Appends every stored key in ascending order (the vector is not cleared).
    void getAllKeys(std::vector<std::string>& keys);
    // The text with every "${USER}" replaced by the user name, then every
    // "${HOME}" by the home directory; nothing else is touched.
    std::string expandString(const std::string& text);

    // Reads the string values of a property list file into values (first
    // value of a key wins); false when the file is missing or cannot be
    // parsed, keeping what was stored before the error.
    static bool readPropertyList(const std::string& path, std::map<std::string, std::string>& values);

private:
    int m_platformKind;
    std::map<std::string, std::string> m_defaults;
};

// SAX handler of a property list: the text of every "string" element is
// stored under the text of the "key" element before it, in one flat map.
class PLISTHandler : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler {
public:
    explicit PLISTHandler(std::map<std::string, std::string>& values);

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

    void startDTD(const Poco::XML::XMLString& name, const Poco::XML::XMLString& publicId,
                  const Poco::XML::XMLString& systemId) override;
    void endDTD() override;
    void startEntity(const Poco::XML::XMLString& name) override;
    void endEntity(const Poco::XML::XMLString& name) override;
    void startCDATA() override;
    void endCDATA() override;
    void comment(const Poco::XML::XMLChar ch[], int start, int length) override;

private:
    std::map<std::string, std::string>& m_values;
    std::string m_text;
    std::string m_key;
};

} // namespace Cirvault
