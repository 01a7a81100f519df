/*
 * Reads ".po" catalogues out of archives and looks texts up in them. PoManager fetches the current
 * language's member into memory, hands the bytes to PoLoader::load and keeps the result in sources
 * under the archive's path. LineReader feeds load one line at a time, and load cuts the texts out
 * at fixed character offsets instead of parsing the quotes. A language switch reads each source
 * again and replaces its catalogue object.
 */
#include "CVTranslations.h"

#include "CVConnectorVirtualFS.h"

#include <Poco/Logger.h>

#include <exception>
#include <sstream>
#include <vector>

namespace Cirvault {

namespace {

const std::string DEFAULT_LANGUAGE = "english";
const std::string EMPTY_XML = "<translations></translations>";
// The terminating null takes one of these places.
const std::size_t LINE_BUFFER = 1000;

// A text shorter than the prefix compares unequal, so callers need no length check first.
bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The characters of a line from the second up to, but not including, the
// last one: the text between the quotes of a continuation line.
std::string innerText(const std::string& line) {
    return line.size() > 2 ? line.substr(1, line.size() - 2) : std::string();
}

// The text after the keyword, the blank and the opening quote (offset
// characters), without the last character.
std::string quotedValue(const std::string& line, std::size_t offset) {
    // With offset 7, the 12 characters of msgid "Open" give substr(7, 4), which is Open. A line no
    // longer than the offset gives an empty text.
    return line.size() > offset ? line.substr(offset, line.size() - offset - 1) : std::string();
}

class LineReader {
public:
    explicit LineReader(std::istream& in) : m_in(in) {}
    // One line of at most 999 characters, without its line feed; a longer
    // line leaves the stream failed.
    std::string next() {
        char buffer[LINE_BUFFER];
        buffer[0] = '\0';
        m_in.getline(buffer, static_cast<std::streamsize>(LINE_BUFFER));
        return std::string(buffer);
    }
    bool good() const { return m_in.good(); }

private:
    std::istream& m_in;
};

} // namespace

// ---- PoLoader ----

PoLoader::PoLoader() = default;
PoLoader::~PoLoader() = default;

bool PoLoader::load(std::istream& in) {
    LineReader reader(in);
    // The state is tested before the read, so a last line without a line feed is still handled.
    while (reader.good()) {
        const std::string line = reader.next();
        if (line.empty() || line[0] == '#')
            continue;

        std::string msgid;
        std::string msgstr;
        std::string msgstrLine;
        if (startsWith(line, "msgid")) {
            // Five letters, a blank and two quotes make 8, so this length marks an empty first
            // string. A one-line entry with a text has at least 9.
            if (line.size() == 8) {
                // msgid "" followed by quoted lines up to the msgstr line.
                bool ended = false;
                for (;;) {
                    const std::string next = reader.next();
                    // The stream ended or failed before a msgstr line: this entry is dropped and
                    // reading stops, while the entries stored so far stay.
                    if (!reader.good()) {
                        ended = true;
                        break;
                    }
                    if (startsWith(next, "msgstr")) {
                        msgstrLine = next;
                        break;
                    }
                    if (!next.empty() && next[0] == '"')
                        msgid += innerText(next);
                }
                if (ended)
                    break;
            } else if (line.size() >= 7) {
                msgid = quotedValue(line, 7);
                // In the one-line form the msgstr has to be the very next line. Any other line is
                // used up here and leaves msgstr empty.
                msgstrLine = reader.next();
            } else {
                // "msgid" without a text: nothing to take, the entry is skipped.
                continue;
            }
        } else {
            // A msgstr line met here has no msgid. Its continuation lines are still consumed
            // below, but nothing is stored for it.
            msgstrLine = line;
        }

        if (startsWith(msgstrLine, "msgstr")) {
            // Six letters, a blank and two quotes make 9, the multi-line form again.
            if (msgstrLine.size() == 9) {
                // msgstr "" followed by continuation lines up to an empty line.
                for (;;) {
                    const std::string next = reader.next();
                    if (!reader.good() || next.empty())
                        break;
                    msgstr += innerText(next);
                }
            } else if (msgstrLine.size() >= 8) {
                msgstr = quotedValue(msgstrLine, 8);
            }
        }

        // An entry with an empty msgid, such as the usual catalogue header, is read through but
        // not stored.
        if (!msgid.empty()) {
            // An untranslated entry answers with its own msgid. PoManager::getTranslation then
            // counts it as found and does not ask the sources after it.
            if (msgstr.empty())
                msgstr = msgid;
            // emplace leaves an existing key alone, so the first of several equal msgids wins,
            // although entryCount goes up for each.
            entries.emplace(msgid, msgstr);
            ++entryCount;
        }
    }
    // Set however the reading ended, so a stream without entries counts as loaded too.
    isLoaded = true;
    return true;
}

std::string PoLoader::getTranslation(const std::string& key) const {
    auto it = entries.find(key);
    return it == entries.end() ? std::string() : it->second;
}

std::string PoLoader::getTranslationXML() const {
    std::string xml = "<translations>";
    // CDATA lets texts containing & or < through without escaping.
    for (const auto& entry : entries) {
        xml += "<translation><key><![CDATA[";
        xml += entry.first;
        xml += "]]></key><value><![CDATA[";
        xml += entry.second;
        xml += "]]></value></translation>";
    }
    xml += "</translations>";
    return xml;
}

// ---- PoManager ----

PoManager::PoManager() : currentLanguage(DEFAULT_LANGUAGE) {}
PoManager::~PoManager() = default;

bool PoManager::addMasterPoVfs(const std::string& archivePath, const std::string& sourceName) {
    if (masterAdded)
        return false;
    std::vector<std::string> members;
    try {
        VirtualFS vfs;
        vfs.setArchive(archivePath);
        vfs.getArchiveMembers(members, std::string());
    } catch (const std::exception& e) {
        // masterAdded is still false on this path, so the call can be repeated with a readable
        // archive.
        Poco::Logger::get("PoManager").error(std::string("addMasterPoVfs") + "Exception " + e.what());
        return false;
    }
    for (const std::string& member : members) {
        // Only the last dot cuts: english.po gives english, and a.b.po gives a.b.
        const std::size_t dot = member.rfind('.');
        availableLanguages.insert(dot == std::string::npos ? member : member.substr(0, dot));
    }
    // Set before the catalogue is read: even if addPoVfs answers false, the master counts as
    // registered and its languages stay on offer.
    masterAdded = true;
    return addPoVfs(archivePath, sourceName);
}

bool PoManager::addPoVfs(const std::string& archivePath, const std::string& sourceName) {
    if (sources.count(archivePath))
        return false;
    std::shared_ptr<PoLoader> catalogue = changeLanguage(archivePath, sourceName);
    // Stored even when unloaded, so that a later setLanguage can try the same archive with another
    // language.
    sources[archivePath] = catalogue;
    return catalogue->isLoaded;
}

bool PoManager::removePoVfs(const std::string& archivePath) {
    return sources.erase(archivePath) > 0;
}

void PoManager::initLanguage(const std::string& language) {
    Poco::Logger& log = Poco::Logger::get("PoManager");
    log.information("Default Language : " + DEFAULT_LANGUAGE);
    const std::string chosen = language.empty() ? DEFAULT_LANGUAGE : language;
    log.trace("Setting language to " + chosen);
    setLanguage(chosen);
}

bool PoManager::setLanguage(const std::string& language) {
    // Has to come before the loop, because changeLanguage builds the member name from
    // currentLanguage.
    currentLanguage = language;
    for (auto& source : sources) {
        // The name is carried over from the old catalogue, since sources holds it nowhere else.
        const std::string name = source.second ? source.second->sourceName : std::string();
        source.second = changeLanguage(source.first, name);
    }
    return true;
}

// Builds a separate catalogue and leaves sources untouched; addPoVfs and setLanguage store what it
// returns.
std::shared_ptr<PoLoader> PoManager::changeLanguage(const std::string& archivePath, const std::string& sourceName) {
    auto catalogue = std::make_shared<PoLoader>();
    // Set before anything can fail, so an unloaded catalogue still has its name for the next
    // setLanguage.
    catalogue->sourceName = sourceName;
    const std::string member = currentLanguage + ".po";

    std::ostringstream bytes;
    try {
        VirtualFS vfs;
        vfs.setArchive(archivePath);
        unsigned int size = 0;
        vfs.readFile(member, bytes, size);
    } catch (const std::exception&) {
        // No catalogue for this language in the archive: texts stay as they are.
        return catalogue;
    }

    std::istringstream in(bytes.str());
    Poco::Logger& log = Poco::Logger::get("PoManager");
    if (catalogue->load(in)) {
        log.trace("Loaded Po File " + member + " with " + std::to_string(catalogue->entryCount) +
                  " strings successfully!");
    } else {
        log.error("Failed To load Po file " + member);
    }
    return catalogue;
}

std::string PoManager::getTranslation(const std::string& text) const {
    for (const auto& source : sources) {
        if (!source.second || !source.second->isLoaded)
            continue;
        // An empty answer means this source lacks the text, so the next one is asked.
        std::string translated = source.second->getTranslation(text);
        if (!translated.empty())
            return translated;
    }
    return text;
}

std::string PoManager::getTranslationXML(const std::string& sourceName) const {
    for (const auto& source : sources) {
        if (source.second && source.second->isLoaded && source.second->sourceName == sourceName)
            return source.second->getTranslationXML();
    }
    return EMPTY_XML;
}

} // namespace Cirvault
