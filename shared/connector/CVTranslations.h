// Translations of the desktop's texts. The untranslated (English) text is the
// key; catalogues of msgid/msgstr entries, one ".po" file per language named
// after the language, lie together in a zip archive.
//
// PoLoader is one catalogue read into memory. PoManager keeps the registered
// archives (catalogue sources), the current language and the languages the
// master archive offers, and answers lookups. Neither class locks: all calls
// come from the user-interface thread.
#pragma once

#include <Poco/Types.h>

#include <istream>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace Cirvault {

class PoLoader {
public:
    PoLoader();
    ~PoLoader();

    // Reads catalogue entries from the stream (line-based; see the reader for
    // the accepted forms) and marks the catalogue loaded. Entries read before
    // a line too long to take (1000 characters or more) are kept.
    bool load(std::istream& in);
    // The msgstr of exactly that msgid, "" when absent.
    std::string getTranslation(const std::string& key) const;
    // <translations><translation><key><![CDATA[k]]></key><value><![CDATA[v]]>
    // </value></translation>...</translations>, keys in ascending order.
    std::string getTranslationXML() const;

    bool isLoaded = false;
    std::string sourceName;
    std::map<std::string, std::string> entries;
    // Entries read, duplicates included.
    Poco::UInt32 entryCount = 0;
};

class PoManager {
public:
    PoManager();
    ~PoManager();
    PoManager(const PoManager&) = delete;
    PoManager& operator=(const PoManager&) = delete;

    // Registers the master archive: its member names (without the part from
    // the last ".") become the available languages, and it is added as a
    // source. False when a master was registered before, when the archive
    // cannot be read (logged), or when its catalogue for the current language
    // could not be read.
    bool addMasterPoVfs(const std::string& archivePath, const std::string& sourceName);
    // Registers an archive as a source and reads the current language's
    // catalogue from it; false when the path is registered already or the
    // catalogue was not read.
    bool addPoVfs(const std::string& archivePath, const std::string& sourceName);
    // Removes the source registered under the path; false when there is none.
    bool removePoVfs(const std::string& archivePath);
    // Selects the start-up language ("" selects "english").
    void initLanguage(const std::string& language);
    // Makes the language current and rebuilds every source's catalogue in it.
    bool setLanguage(const std::string& language);
    // The current language's catalogue read from one archive; unloaded when
    // the archive or its member cannot be read.
    std::shared_ptr<PoLoader> changeLanguage(const std::string& archivePath, const std::string& sourceName);
    const std::string& getLanguage() const { return currentLanguage; }
    // The first non-empty translation of the loaded sources (in ascending
    // order of archive path), else the text itself.
    std::string getTranslation(const std::string& text) const;
    const std::set<std::string>& getTranslationLanguageList() const { return availableLanguages; }
    // The XML form of the first loaded catalogue with that source name,
    // "<translations></translations>" when there is none.
    std::string getTranslationXML(const std::string& sourceName) const;

private:
    std::map<std::string, std::shared_ptr<PoLoader>> sources;
    std::string currentLanguage;
    bool masterAdded = false;
    std::set<std::string> availableLanguages;
};

} // namespace Cirvault
