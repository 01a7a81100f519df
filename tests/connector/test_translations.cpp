// Translation catalogues: the line reader's handling of the catalogue format
// (header entry, single- and multi-line texts, duplicates, CR LF, comments,
// long lines), the XML form, and the manager over zip archives made here:
// languages, lookups with fallback, language switches, several sources and
// a missing archive.
#include "CVTranslations.h"

#include "LogCapture.h"
#include "TempDir.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using Cirvault::PoLoader;
using Cirvault::PoManager;

namespace {

// One catalogue text and what the loader must hold after reading it. entryCount stands apart from
// entries.size() because the two can differ: when a msgid occurs twice, the map keeps one pair
// while the counter reaches 2.
struct ReaderCase {
    std::string name;
    std::string input;
    std::map<std::string, std::string> entries;
    unsigned entryCount;
};

TEST(PoLoader, ReadsTheCatalogueFormat) {
    // 1200 characters push the msgid line past the reader's limit. The 991 expected below fit a
    // line cut at 999 characters, less the 7 of `msgid "` and less the last character, which is
    // dropped as if it were the closing quote.
    const std::string longId(1200, 'x');
    // The reader cuts a fixed prefix and the last character of a line without looking at what they
    // are. So with CR LF the carriage return is cut and the quote stays. In a multi-line msgstr,
    // each further line loses its first and last character: `msgid "B"` becomes `sgid "B` and is
    // appended to "Ah". A msgid whose next line is no msgstr gets itself as its text, as in the
    // comment case, where "A" maps to "A".
    const std::vector<ReaderCase> cases = {
        {"header entry stores nothing",
         "# German\n"
         "msgid \"\"\n"
         "msgstr \"\"\n"
         "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
         "\"Language: de\\n\"\n"
         "\n"
         "msgid \"Open\"\n"
         "msgstr \"\xC3\x96" "ffnen\"\n",
         {{"Open", "\xC3\x96" "ffnen"}},
         1},
        {"empty msgstr translates to the msgid",
         "msgid \"Save\"\nmsgstr \"\"\n\nmsgid \"Quit\"\nmsgstr \"Beenden\"\n",
         {{"Save", "Save"}, {"Quit", "Beenden"}},
         2},
        {"first of two duplicates wins, both are counted",
         "msgid \"Open\"\nmsgstr \"First\"\n\nmsgid \"Open\"\nmsgstr \"Second\"\n",
         {{"Open", "First"}},
         2},
        {"multi-line msgid and msgstr",
         "msgid \"\"\n\"Hello \"\n\"world\"\nmsgstr \"\"\n\"Hallo \"\n\"Welt\"\n\nmsgid \"B\"\nmsgstr \"b\"\n",
         {{"Hello world", "Hallo Welt"}, {"B", "b"}},
         2},
        {"CR LF keeps the carriage return as each line's last character",
         "msgid \"Open\"\r\nmsgstr \"Offnen\"\r\n\r\nmsgid \"\"\r\n\"x\"\r\nmsgstr \"y\"\r\n",
         {{"Open\"", "Offnen\""}, {"\"", "\""}},
         2},
        {"multi-line msgstr runs into a following msgid line",
         "msgid \"A\"\nmsgstr \"\"\n\"Ah\"\nmsgid \"B\"\nmsgstr \"Beh\"\n",
         {{"A", "Ahsgid \"Bsgstr \"Beh"}},
         1},
        {"comment between msgid and msgstr",
         "msgid \"A\"\n# note\nmsgstr \"Ah\"\n",
         {{"A", "A"}},
         1},
        {"msgid line after a single-line msgid",
         "msgid \"A\"\nmsgid \"B\"\nmsgstr \"Beh\"\n",
         {{"A", "A"}},
         1},
        {"last continuation line without a line feed is lost",
         "msgid \"A\"\nmsgstr \"\"\n\"one \"\n\"two\"",
         {{"A", "one "}},
         1},
        {"last single-line msgstr without a line feed is kept",
         "msgid \"A\"\nmsgstr \"Ah\"",
         {{"A", "Ah"}},
         1},
        {"escapes stay as written",
         "msgid \"Say \\\"hi\\\"\\n\"\nmsgstr \"Sag \\\"hallo\\\"\\n\"\n",
         {{"Say \\\"hi\\\"\\n", "Sag \\\"hallo\\\"\\n"}},
         1},
        {"msgid without text is skipped, empty msgid dropped",
         "msgid\nmsgstr \"x\"\nmsgid \"\nmsgstr \"y\"\nmsgid \"B\"\nmsgstr \"b\"\n",
         {{"B", "b"}},
         1},
        {"a line of 1000 characters or more ends the reading",
         "msgid \"A\"\nmsgstr \"a\"\nmsgid \"" + longId + "\"\nmsgstr \"long\"\nmsgid \"C\"\nmsgstr \"c\"\n",
         {{"A", "a"}, {std::string(991, 'x'), std::string(991, 'x')}},
         2},
        {"empty input", "", {}, 0},
    };
    // Each case gets a fresh loader, so entries and counts of one catalogue can't reach the next.
    for (const ReaderCase& c : cases) {
        PoLoader loader;
        EXPECT_FALSE(loader.isLoaded);
        std::istringstream in(c.input);
        // load reports success for the empty input too. A true result and isLoaded mean that the
        // reading was done, not that an entry was found.
        EXPECT_TRUE(loader.load(in)) << c.name;
        EXPECT_TRUE(loader.isLoaded) << c.name;
        EXPECT_EQ(c.entries, loader.entries) << c.name;
        EXPECT_EQ(c.entryCount, loader.entryCount) << c.name;
    }
}

TEST(PoLoader, LookupAndXmlForm) {
    PoLoader loader;
    // The root element is written even before anything is loaded, so a caller gets well-formed XML
    // at all times in this test.
    EXPECT_EQ("<translations></translations>", loader.getTranslationXML());
    // The msgids are given in reverse alphabetical order and the first has an empty msgstr, so its
    // value in the XML below must be its own key.
    std::istringstream in("msgid \"b<&>\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"A\"\n");
    loader.load(in);
    EXPECT_EQ("A", loader.getTranslation("a"));
    // The loader matches case exactly and answers a miss with an empty string. Falling back to the
    // asked text is left to PoManager, whose tests expect "Close" for "Close".
    EXPECT_EQ("", loader.getTranslation("A"));
    EXPECT_EQ("", loader.getTranslation(""));
    // Pairs come out in the map's key order, "a" before "b<&>", not in file order. CDATA sections
    // carry the characters <, & and > without escaping.
    EXPECT_EQ("<translations><translation><key><![CDATA[a]]></key><value><![CDATA[A]]></value></translation>"
              "<translation><key><![CDATA[b<&>]]></key><value><![CDATA[b<&>]]></value></translation>"
              "</translations>",
              loader.getTranslationXML());
}

// Gives each test its own archive of three catalogues and one other file. "Open" is missing from
// the English catalogue and "Colour" from the Portuguese one, so a result shows which catalogue
// answered.
class PoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        master = dir.file("tr.zip");
        ziptest::makeZip(master, {
                                     {"german.po", "msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n\n"
                                                   "msgid \"Open\"\nmsgstr \"\xC3\x96" "ffnen\"\n\n"
                                                   "msgid \"Colour\"\nmsgstr \"Farbe\"\n"},
                                     {"english.po", "msgid \"Colour\"\nmsgstr \"Color\"\n"},
                                     {"pt.BR.po", "msgid \"Open\"\nmsgstr \"Abrir\"\n"},
                                     {"NOTES", "not a catalogue"},
                                 });
    }

    testsrv::TempDir dir{"potest"};
    std::string master;
};

TEST_F(PoManagerTest, MasterArchiveGivesLanguagesAndTranslations) {
    testsrv::LogCapture log("PoManager");
    PoManager manager;
    EXPECT_EQ("english", manager.getLanguage());
    ASSERT_TRUE(manager.addMasterPoVfs(master, "core"));
    // A language name is the entry's file name without ".po". Only that last suffix goes, so
    // "pt.BR.po" gives "pt.BR", and a file without the suffix, NOTES, is listed under its full
    // name.
    EXPECT_EQ((std::set<std::string>{"NOTES", "english", "german", "pt.BR"}), manager.getTranslationLanguageList());
    // Adding the archive already loads the catalogue of the current language, here the default
    // english.
    EXPECT_EQ(1u, log.count("Loaded Po File english.po with 1 strings successfully!", Poco::Message::PRIO_TRACE));

    // An empty language name leaves the default in place, and the log shows that it is then set
    // like a chosen one.
    manager.initLanguage("");
    EXPECT_EQ("english", manager.getLanguage());
    EXPECT_TRUE(log.contains("Default Language : english", Poco::Message::PRIO_INFORMATION));
    EXPECT_TRUE(log.contains("Setting language to english", Poco::Message::PRIO_TRACE));
    EXPECT_EQ("Color", manager.getTranslation("Colour"));

    EXPECT_TRUE(manager.setLanguage("german"));
    EXPECT_EQ("german", manager.getLanguage());
    EXPECT_EQ("\xC3\x96" "ffnen", manager.getTranslation("Open"));
    EXPECT_EQ("Farbe", manager.getTranslation("Colour"));
    // Texts that no catalogue holds come back unchanged.
    EXPECT_EQ("Close", manager.getTranslation("Close"));
    EXPECT_EQ("", manager.getTranslation(""));
    // The manager's lookup is case-sensitive too: "open" doesn't find "Open" and comes back as
    // asked.
    EXPECT_EQ("open", manager.getTranslation("open"));
    // The count is 2 because the header entry isn't counted, and the message appears once although
    // several lookups followed: the catalogue is read at the switch, not at each lookup.
    EXPECT_EQ(1u, log.count("Loaded Po File german.po with 2 strings successfully!", Poco::Message::PRIO_TRACE));

    manager.initLanguage("pt.BR");
    EXPECT_EQ("Abrir", manager.getTranslation("Open"));

    // A language no archive holds: stored, texts untranslated.
    EXPECT_TRUE(manager.setLanguage("klingon"));
    EXPECT_EQ("klingon", manager.getLanguage());
    EXPECT_EQ("Open", manager.getTranslation("Open"));
    // The switch drops the texts of the language before it. Portuguese entries left in the source
    // would show up here.
    EXPECT_EQ("<translations></translations>", manager.getTranslationXML("core"));
    EXPECT_EQ(0u, log.count("", Poco::Message::PRIO_ERROR));
}

TEST_F(PoManagerTest, MissingArchiveLeavesTextsUntranslated) {
    testsrv::LogCapture log("PoManager");
    PoManager manager;
    EXPECT_FALSE(manager.addMasterPoVfs(dir.file("translationsdc.zip"), "core"));
    EXPECT_EQ(1u, log.count("addMasterPoVfsException VFS Load Failed", Poco::Message::PRIO_ERROR));
    EXPECT_TRUE(manager.getTranslationLanguageList().empty());
    // The language is remembered although no source exists yet. The master added below is then
    // loaded in German at once, without another call to setLanguage.
    manager.initLanguage("german");
    EXPECT_EQ("Open", manager.getTranslation("Open"));
    // Nothing was registered, so a master can still be added.
    EXPECT_TRUE(manager.addMasterPoVfs(master, "core"));
    EXPECT_EQ("\xC3\x96" "ffnen", manager.getTranslation("Open"));
}

TEST_F(PoManagerTest, ArchiveWithoutTheCurrentLanguageRegistersUnloaded) {
    const std::string germanOnly = dir.file("de.zip");
    ziptest::makeZip(germanOnly, {{"german.po", "msgid \"Open\"\nmsgstr \"Auf\"\n"}});
    testsrv::LogCapture log("PoManager");
    PoManager manager;
    // The archive has no english.po, so there is nothing to load for the current language and the
    // result is false. The source is registered all the same, as the language list shows.
    EXPECT_FALSE(manager.addMasterPoVfs(germanOnly, "core"));
    EXPECT_EQ(0u, log.count("", Poco::Message::PRIO_ERROR));
    EXPECT_EQ((std::set<std::string>{"german"}), manager.getTranslationLanguageList());
    EXPECT_EQ("Open", manager.getTranslation("Open"));
    // The switch makes the registered source load its catalogue, so the earlier false result needs
    // no second attempt to add it.
    EXPECT_TRUE(manager.setLanguage("german"));
    EXPECT_EQ("Auf", manager.getTranslation("Open"));
    // Registered once: a second master or the same source again is refused.
    EXPECT_FALSE(manager.addMasterPoVfs(master, "core"));
    // A source is known by its archive path, so another name for the same archive doesn't make it
    // a new one. The language list below stays as it was after the first add.
    EXPECT_FALSE(manager.addPoVfs(germanOnly, "again"));
    EXPECT_EQ((std::set<std::string>{"german"}), manager.getTranslationLanguageList());
    EXPECT_EQ("Auf", manager.getTranslation("Open"));
}

TEST_F(PoManagerTest, SourcesAreAskedInPathOrder) {
    const std::string extra = dir.file("extra.zip"); // sorts before tr.zip
    ziptest::makeZip(extra, {{"german.po", "msgid \"Open\"\nmsgstr \"Aufmachen\"\n"}});
    PoManager manager;
    ASSERT_TRUE(manager.addMasterPoVfs(master, "core"));
    manager.initLanguage("german");
    EXPECT_TRUE(manager.addPoVfs(extra, "plugin"));
    // Both archives translate "Open". The plugin's text wins because its path sorts first,
    // although it was added after the master.
    EXPECT_EQ("Aufmachen", manager.getTranslation("Open"));
    // The plugin has no "Colour", so the lookup goes on to the next source before it falls back to
    // the text itself.
    EXPECT_EQ("Farbe", manager.getTranslation("Colour"));
    // The XML form is asked for by the name given when adding and holds that one source's entries.
    // An unknown name gives the empty root element.
    EXPECT_NE(std::string::npos, manager.getTranslationXML("plugin").find("Aufmachen"));
    EXPECT_EQ(std::string::npos, manager.getTranslationXML("core").find("Aufmachen"));
    EXPECT_EQ("<translations></translations>", manager.getTranslationXML("nosuch"));

    // Removal goes by path, not by name, and a path that is no longer registered gives false. The
    // master then answers "Open" again without being reloaded by the test.
    EXPECT_TRUE(manager.removePoVfs(extra));
    EXPECT_FALSE(manager.removePoVfs(extra));
    EXPECT_EQ("\xC3\x96" "ffnen", manager.getTranslation("Open"));
}

} // namespace
