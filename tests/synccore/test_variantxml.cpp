/*
 * Checks the XML form of rows and tables: the exact text written, how text turns back into typed
 * values, and what a failed read or write leaves behind. Each test works on files in its own
 * TempFolder. Row and table reads report trouble differently: reading a row from a path answers
 * false for a missing file or a bad value, while a table's read, like fromXML, lets the conversion
 * exception through. Writes are judged from outside, by the file's bytes, its mode and the names
 * in the folder, so that a changed old file or a leftover temporary file is noticed.
 */
#include "TempFolder.h"
#include "Variant.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Data;

namespace {

// A row document holding the given rowentry elements.
std::string rowDoc(const std::string& entries) {
    return std::string(kVariantXmlDecl) + "<variantrow>" + entries + "</variantrow>\n";
}

// The three texts are pasted in as they are, so a value holding markup must already be escaped by
// the caller, as the string case of the conversion table does.
std::string entry(const std::string& name, const std::string& type, const std::string& value) {
    return "<rowentry><name>" + name + "</name><type>" + type + "</type><value>" + value +
           "</value></rowentry>";
}

// Follows links, so for a link it gives the mode of the target. The mask leaves just the
// permission bits, and -1 for a failed stat cannot equal an expected mode.
int modeOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return st.st_mode & 0777;
}

// Directory order is not defined, so the names are sorted to compare with a fixed list. Comparing
// the full list is what reveals a stray temporary file.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        names.push_back(it.name());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(VariantXML, SettingsRowIsWrittenByteForByte) {
    TempFolder dir;
    VariantRow row;
    // Added first but written second: entries go out in name order, and "syncfo" sorts before
    // "syncfr".
    row["syncfrequency"] = VariantField(120);
    row["syncfolderlocation"] = VariantField("DEFAULT");
    row["unset"];  // empty fields are not written

    const std::string path = dir.file("syncclientconfig.xml");
    ASSERT_TRUE(row.write(path));
    EXPECT_EQ(std::string(kVariantXmlDecl) +
                  "<variantrow>\n"
                  "\t<rowentry>\n"
                  "\t\t<name>syncfolderlocation</name>\n"
                  "\t\t<type>string</type>\n"
                  "\t\t<value>DEFAULT</value>\n"
                  "\t</rowentry>\n"
                  "\t<rowentry>\n"
                  "\t\t<name>syncfrequency</name>\n"
                  "\t\t<type>int</type>\n"
                  "\t\t<value>120</value>\n"
                  "\t</rowentry>\n"
                  "</variantrow>\n",
              TempFolder::slurp(path));
    // Settings files are readable and writable by their owner alone.
    EXPECT_EQ(0600, modeOf(path));

    VariantRow back;
    back["stale"] = VariantField(true);
    ASSERT_TRUE(back.read(path));
    // The stale entry is gone and the unset one was not in the file, which leaves two.
    EXPECT_EQ(2u, back.getNumFields());
    EXPECT_EQ("DEFAULT", back["syncfolderlocation"].getString());
    EXPECT_EQ(120, back["syncfrequency"].getInt());
}

TEST(VariantXML, EmptyRowAndEmptyValue) {
    TempFolder dir;
    const std::string path = dir.file("empty.xml");
    VariantRow empty;
    empty["only-empty"];
    ASSERT_TRUE(empty.write(path));
    // With no set field the root closes itself, and reading such a file succeeds and empties the
    // row.
    EXPECT_EQ(std::string(kVariantXmlDecl) + "<variantrow />\n", TempFolder::slurp(path));
    VariantRow back;
    back["x"] = VariantField(1);
    EXPECT_TRUE(back.read(path));
    EXPECT_EQ(0u, back.getNumFields());

    VariantRow blank;
    blank["s"] = VariantField("");
    ASSERT_TRUE(blank.write(path));
    // An empty string is a value and is written with an empty element, unlike an unset field,
    // which is left out. That keeps the two apart after a round trip.
    EXPECT_NE(std::string::npos, TempFolder::slurp(path).find("\t\t<value></value>\n"));
    ASSERT_TRUE(back.read(path));
    EXPECT_EQ("", back["s"].getString());
}

TEST(VariantXML, AllTypesRoundTrip) {
    TempFolder dir;
    VariantRow row;
    row["b"] = VariantField(true);
    row["bf"] = VariantField(false);
    // Doubles are written with six significant digits, so 3.14159265 comes back as 3.14159 and
    // 1234567 as 1.23457e+06. Values that need full precision do not survive the XML form, though
    // the binary form keeps all eight bytes.
    row["d"] = VariantField(3.14159265);
    row["big"] = VariantField(1234567.0);
    row["i"] = VariantField(static_cast<int32_t>(-42));
    // The extreme values show that the integer types pass through text without losing range or
    // sign.
    row["i64"] = VariantField(static_cast<int64_t>(std::numeric_limits<int64_t>::min()));
    row["u64"] = VariantField(std::numeric_limits<uint64_t>::max());
    row["u32"] = VariantField(std::numeric_limits<uint32_t>::max());
    // Markup characters, both quotes and control characters are written as entities, so they
    // cannot break the document or vanish on reading.
    row["s"] = VariantField(std::string("a<b>&\"c'\x01\t d"));
    // The explicit length puts a zero byte inside the string; without it the constructor would
    // stop at "ab" by itself and the test would show nothing.
    row["z"] = VariantField(std::string("ab\0cd", 5));
    // TinyXML condenses white space by default, so the leading, doubled and trailing blanks show
    // that reading keeps them.
    row["ws"] = VariantField(" lead  mid trail ");
    row["blanks"] = VariantField("   ");

    const std::string path = dir.file("row.xml");
    ASSERT_TRUE(row.write(path));
    VariantRow back;
    ASSERT_TRUE(back.read(path));
    EXPECT_EQ(12u, back.getNumFields());
    EXPECT_TRUE(back["b"].getBool());
    EXPECT_FALSE(back["bf"].getBool());
    EXPECT_DOUBLE_EQ(3.14159, back["d"].getDouble());
    EXPECT_DOUBLE_EQ(1.23457e+06, back["big"].getDouble());
    EXPECT_EQ(-42, back["i"].getInt());
    EXPECT_EQ(std::numeric_limits<int64_t>::min(), back["i64"].getInt64());
    EXPECT_EQ(std::numeric_limits<uint64_t>::max(), back["u64"].getUInt64());
    EXPECT_EQ(std::numeric_limits<uint32_t>::max(), back["u32"].getUInt32());
    EXPECT_EQ("a<b>&\"c'\x01\t d", back["s"].getString());
    EXPECT_EQ("ab", back["z"].getString()) << "written up to the zero byte";
    EXPECT_EQ(" lead  mid trail ", back["ws"].getString());
    EXPECT_EQ("", back["blanks"].getString()) << "white space alone reads as empty";

    const std::string text = TempFolder::slurp(path);
    EXPECT_NE(std::string::npos, text.find("<value>3.14159</value>"));
    EXPECT_NE(std::string::npos, text.find("<value>1.23457e+06</value>"));
    EXPECT_NE(std::string::npos, text.find("<value>a&lt;b&gt;&amp;&quot;c&apos;&#x01;&#x09; d</value>"));
}

// How each value text reads back for each type word; a failed conversion
// makes read(path) false and keeps the entry in front of it.
TEST(VariantXML, ValueConversionTable) {
    struct Case {
        const char* type;
        const char* value;
        bool ok;
        VariantField expect;
    };
    // The types differ in strictness. bool, int and uint32 take the leading number and ignore the
    // rest, so "12abc" gives 12 and "true", having no number, gives false. bool and int keep the
    // low 32 bits: 4294967297 is 2^32 + 1 and gives 1. uint32 also picks the base from the prefix,
    // so "010" is 8. int64, uint64 and double need the whole text to be a number and fail
    // otherwise, on empty text too. uint64 still accepts "-1" and wraps it to the maximum.
    const Case cases[] = {
        {"bool", "true", true, VariantField(false)},
        {"bool", "2", true, VariantField(true)},
        {"bool", "0", true, VariantField(false)},
        {"bool", "4294967296", true, VariantField(false)},  // low 32 bits are 0
        {"int", "12abc", true, VariantField(12)},
        {"int", " -7", true, VariantField(-7)},
        {"int", "abc", true, VariantField(0)},
        {"int", "", true, VariantField(0)},
        {"int", "4294967297", true, VariantField(1)},
        {"uint32", "0x10", true, VariantField(static_cast<uint32_t>(16))},
        {"uint32", "0X1f", true, VariantField(static_cast<uint32_t>(31))},
        {"uint32", "010", true, VariantField(static_cast<uint32_t>(8))},
        {"uint32", "12abc", true, VariantField(static_cast<uint32_t>(12))},
        {"uint32", "-1", true, VariantField(static_cast<uint32_t>(4294967295u))},
        {"int64", "-9223372036854775808", true,
         VariantField(std::numeric_limits<int64_t>::min())},
        {"int64", "+15", true, VariantField(static_cast<int64_t>(15))},
        {"int64", "12abc", false, VariantField()},
        {"int64", "", false, VariantField()},
        {"int64", " 12", false, VariantField()},
        {"int64", "9223372036854775808", false, VariantField()},
        {"int64", "0x10", false, VariantField()},
        {"uint64", "-1", true, VariantField(std::numeric_limits<uint64_t>::max())},
        {"uint64", "18446744073709551615", true, VariantField(std::numeric_limits<uint64_t>::max())},
        {"uint64", "18446744073709551616", false, VariantField()},
        {"uint64", "1.0", false, VariantField()},
        {"double", "1.5", true, VariantField(1.5)},
        {"double", "-2e3", true, VariantField(-2000.0)},
        {"double", "-INF", true, VariantField(-std::numeric_limits<double>::infinity())},
        {"double", "1e", false, VariantField()},
        {"double", "1.5x", false, VariantField()},
        {"double", "", false, VariantField()},
        {"string", "&lt;x&gt;", true, VariantField("<x>")},
        {"float", "1", false, VariantField()},  // unknown type word
    };
    TempFolder dir;
    const std::string path = dir.file("conv.xml");
    for (const Case& c : cases) {
        // Names the type and value in a failure message, since the cases share the same checks.
        SCOPED_TRACE(std::string(c.type) + " '" + c.value + "'");
        // The entry under test sits between two others: first shows that what came before a
        // failure is kept, last shows whether reading went on after it.
        dir.put("conv.xml", rowDoc(entry("first", "string", "kept") + entry("v", c.type, c.value) +
                                   entry("last", "int", "1")));
        VariantRow row;
        EXPECT_EQ(c.ok, row.read(path));
        EXPECT_EQ("kept", row["first"].getString());
        if (!c.ok) {
            // After a failed conversion neither the bad entry nor those behind it are added.
            EXPECT_FALSE(row.hasField("v"));
            EXPECT_FALSE(row.hasField("last"));
            continue;
        }
        // Must come before row["v"], which would add an empty field under that name if it were
        // missing.
        ASSERT_TRUE(row.hasField("v"));
        const VariantField& got = row["v"];
        // The type is settled first because a typed getter throws on a field of another type.
        ASSERT_EQ(c.expect.getType(), got.getType());
        switch (got.getType()) {
        case VT_BOOL: EXPECT_EQ(c.expect.getBool(), got.getBool()); break;
        case VT_INT: EXPECT_EQ(c.expect.getInt(), got.getInt()); break;
        // Exact comparison is intended here: the expected doubles are simple values, and it also
        // holds for infinity.
        case VT_DOUBLE: EXPECT_EQ(c.expect.getDouble(), got.getDouble()); break;
        case VT_STRING: EXPECT_EQ(c.expect.getString(), got.getString()); break;
        case VT_INT64: EXPECT_EQ(c.expect.getInt64(), got.getInt64()); break;
        case VT_UINT64: EXPECT_EQ(c.expect.getUInt64(), got.getUInt64()); break;
        case VT_UINT32: EXPECT_EQ(c.expect.getUInt32(), got.getUInt32()); break;
        default: FAIL();
        }
        EXPECT_EQ(1, row["last"].getInt());
    }
}

TEST(VariantXML, DocumentShapesOnRead) {
    TempFolder dir;
    const std::string path = dir.file("shapes.xml");
    VariantRow row;

    // No type element: a string. Any element name is read as an entry;
    // text and comments between entries are skipped.
    dir.put("shapes.xml", rowDoc("<rowentry><name>a</name><value> x </value></rowentry>"
                                 "<!-- note --><other><name>b</name><type>int</type><value>5</value>"
                                 "</other><rowentry><name>c</name><type>int</type></rowentry>"));
    // All three entries count, including the one whose element is called other: the reader goes by
    // the children and not by the element's own name.
    ASSERT_TRUE(row.read(path));
    EXPECT_EQ(" x ", row["a"].getString());
    EXPECT_EQ(5, row["b"].getInt());
    EXPECT_EQ(0, row["c"].getInt()) << "no value text reads as empty";

    // The later of two entries of one name wins.
    dir.put("shapes.xml", rowDoc(entry("k", "int", "1") + entry("k", "string", "two")));
    ASSERT_TRUE(row.read(path));
    // The later entry replaces the type together with the value, so k ends up as a string and not
    // an int.
    EXPECT_EQ(1u, row.getNumFields());
    EXPECT_EQ("two", row["k"].getString());

    // The root element's name is not checked.
    dir.put("shapes.xml", std::string(kVariantXmlDecl) + "<settings>" + entry("k", "int", "3") + "</settings>");
    ASSERT_TRUE(row.read(path));
    EXPECT_EQ(3, row["k"].getInt());

    // Failures leave an empty row (or the entries read before the failure).
    const struct {
        const char* name;
        std::string text;
    } bad[] = {
        {"not xml", "this is <not xml"},
        {"no element", std::string(kVariantXmlDecl)},
        {"empty file", ""},
        {"no name", rowDoc("<rowentry><type>int</type><value>1</value></rowentry>")},
    };
    for (const auto& b : bad) {
        dir.put("shapes.xml", b.text);
        VariantRow r;
        // Put in beforehand to show that the row is cleared even when the read then fails.
        r["stale"] = VariantField(1);
        EXPECT_FALSE(r.read(path)) << b.name;
        EXPECT_EQ(0u, r.getNumFields()) << b.name;
    }
    VariantRow missing;
    missing["stale"] = VariantField(1);
    // For a row a missing file is an ordinary false; the table test at the end expects an
    // exception for the same situation.
    EXPECT_FALSE(missing.read(dir.file("absent.xml")));
    EXPECT_EQ(0u, missing.getNumFields());
}

TEST(VariantXML, EmptyNameIsWrittenButNotReadBack) {
    TempFolder dir;
    const std::string path = dir.file("noname.xml");
    VariantRow row;
    // Writing does not check the name. The entry goes out with an empty name element, which the
    // reader refuses just as it refuses an entry without one, so the whole read answers false.
    row[""] = VariantField(7);
    ASSERT_TRUE(row.write(path));
    EXPECT_NE(std::string::npos, TempFolder::slurp(path).find("\t\t<name></name>\n"));
    VariantRow back;
    EXPECT_FALSE(back.read(path));
}

TEST(VariantXML, FromXMLPropagatesErrors) {
    TiXmlDocument doc;
    doc.Parse(rowDoc(entry("a", "int", "1") + entry("b", "mystery", "1")).c_str());
    VariantRow row;
    // FirstChildElement() steps over the declaration to the root. The unknown type word throws
    // here, where read(path) would turn it into false, and entry a, which came before it, stays in
    // the row.
    EXPECT_THROW(row.fromXML(doc.FirstChildElement()), BadVariantRequest);
    EXPECT_EQ(1, row["a"].getInt());

    TiXmlDocument doc2;
    doc2.Parse(rowDoc(entry("c", "int64", "x")).c_str());
    // A bad number surfaces as the Boost exception, not as BadVariantRequest, so a caller of
    // fromXML has two kinds of exception to handle.
    EXPECT_THROW(row.fromXML(doc2.FirstChildElement()), boost::bad_lexical_cast);

    // fromXML adds to what the row holds.
    TiXmlDocument doc3;
    doc3.Parse(rowDoc(entry("d", "bool", "1")).c_str());
    EXPECT_TRUE(row.fromXML(doc3.FirstChildElement()));
    // Entry a has survived the failed calls as well as the successful one, because fromXML does
    // not clear the row first.
    EXPECT_TRUE(row.hasField("a"));
    EXPECT_TRUE(row["d"].getBool());
}

TEST(VariantXML, BlobIsRefusedAndOldFileKept) {
    TempFolder dir;
    const std::string path = dir.put("row.xml", "old content");
    VariantRow row;
    row["a"] = VariantField(1);
    row["blob"] = VariantField(std::make_shared<RawData>(4));
    // A blob has no XML form. The exception leaves write() before the old file is touched, and the
    // next checks show that no temporary file stays either.
    EXPECT_THROW(row.write(path), BadVariantRequest);
    EXPECT_EQ("old content", TempFolder::slurp(path));
    EXPECT_EQ((std::vector<std::string>{"row.xml"}), namesIn(dir.path()));

    TiXmlElement parent("variantrow");
    // toXML adds entries to the parent as it goes and does not take them back. Here a sorts before
    // blob, so its entry is already attached when the exception comes.
    EXPECT_THROW(row.toXML(&parent), BadVariantRequest);
    EXPECT_NE(nullptr, parent.FirstChildElement("rowentry")) << "entries before the blob stay";

    VariantTable table;
    table["r"] = row;
    // The table meets the same refusal through its row, and again the old content stays.
    EXPECT_THROW(table.write(path), BadVariantRequest);
    EXPECT_EQ("old content", TempFolder::slurp(path));
}

// A write that fails part-way leaves the old file exactly as it was, answers
// false and leaves no temporary file behind.
TEST(VariantXML, FailedWriteKeepsOldFile) {
    TempFolder dir;
    const std::string path = dir.file("syncclientconfig.xml");
    VariantRow old;
    old["url"] = VariantField("https://files.example.org");
    ASSERT_TRUE(old.write(path));
    const std::string before = TempFolder::slurp(path);

    VariantRow big;
    // 2^20 bytes, far above the 4096 allowed below, so the write has to fail part-way and not at
    // the start.
    big["payload"] = VariantField(std::string(1 << 20, 'x'));

    // A file-size limit below the new content: the write runs out of room.
    struct rlimit saved;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    // Going over the file-size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write call fail with an error that the code can handle.
    void (*savedHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Just the soft limit is lowered; the hard limit stays, so an ordinary user may raise the soft
    // one again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    // The result is stored and checked later, because the limit holds for the whole process and
    // must be lifted before anything else writes to a file.
    const bool written = big.write(path);
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &saved));
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(before, TempFolder::slurp(path));
    // The single name shows that the part-written temporary file was removed.
    EXPECT_EQ((std::vector<std::string>{"syncclientconfig.xml"}), namesIn(dir.path()));

    // The file cannot be put in place (a folder holds the name).
    const std::string blocked = dir.file("blocked.xml");
    // A file cannot be renamed over a folder, so this write fails at its last step, after the
    // content is complete. The file inside shows that the folder was left alone.
    Poco::File(blocked).createDirectories();
    dir.put("blocked.xml/inside", "x");
    EXPECT_FALSE(old.write(blocked));
    EXPECT_EQ("x", TempFolder::slurp(blocked + "/inside"));
    EXPECT_EQ((std::vector<std::string>{"blocked.xml", "syncclientconfig.xml"}), namesIn(dir.path()));

    // The folder does not exist.
    EXPECT_FALSE(old.write(dir.file("missing/settings.xml")));

    VariantTable table;
    table["r"] = old;
    // Tables answer a failed replacement with false as well.
    EXPECT_FALSE(table.write(blocked));
}

TEST(VariantXML, ReplacingKeepsLinksAndTightensMode) {
    TempFolder dir;
    const std::string real = dir.put("real.xml", "x");
    ::chmod(real.c_str(), 0644);
    const std::string link = dir.file("link.xml");
    ASSERT_EQ(0, ::symlink(real.c_str(), link.c_str()));

    VariantRow row;
    row["k"] = VariantField("v");
    // Writing through the link must change the file it points to. Moving a new file over the
    // link's own name would leave a plain file there and the old content in real.xml.
    ASSERT_TRUE(row.write(link));
    struct stat st;
    // lstat looks at the link itself; stat would follow it, and the next check could not succeed.
    ASSERT_EQ(0, ::lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept";
    // The file began as 0644, so replacing it narrows the mode instead of carrying the old one
    // over.
    EXPECT_EQ(0600, modeOf(real));
    VariantRow back;
    ASSERT_TRUE(back.read(real));
    EXPECT_EQ("v", back["k"].getString());
    EXPECT_EQ((std::vector<std::string>{"link.xml", "real.xml"}), namesIn(dir.path()));
}

TEST(VariantXML, TableDocuments) {
    VariantTable table;
    table["second"]["n"] = VariantField(2);
    table["first"]["s"] = VariantField("a&b");
    // A row without fields is still written, as a self-closing element, and so exists again after
    // reading.
    table.addRow("empty");

    // Rows come in name order whatever the order of adding. A table is indented with four spaces
    // per level, while a row file uses tabs.
    const std::string expected = std::string(kVariantXmlDecl) +
                                 "<varianttable>\n"
                                 "    <row name=\"empty\" />\n"
                                 "    <row name=\"first\">\n"
                                 "        <rowentry>\n"
                                 "            <name>s</name>\n"
                                 "            <type>string</type>\n"
                                 "            <value>a&amp;b</value>\n"
                                 "        </rowentry>\n"
                                 "    </row>\n"
                                 "    <row name=\"second\">\n"
                                 "        <rowentry>\n"
                                 "            <name>n</name>\n"
                                 "            <type>int</type>\n"
                                 "            <value>2</value>\n"
                                 "        </rowentry>\n"
                                 "    </row>\n"
                                 "</varianttable>\n";
    EXPECT_EQ(expected, table.toXML());
    EXPECT_EQ(std::string(kVariantXmlDecl) +
                  "<varianttable>\n"
                  "    <row name=\"second\">\n"
                  "        <rowentry>\n"
                  "            <name>n</name>\n"
                  "            <type>int</type>\n"
                  "            <value>2</value>\n"
                  "        </rowentry>\n"
                  "    </row>\n"
                  "</varianttable>\n",
              table.toXMLbyName("second"));
    // An unknown name gives a valid document without rows, not an error, and so does not tell the
    // caller that the row is missing.
    EXPECT_EQ(std::string(kVariantXmlDecl) + "<varianttable />\n", table.toXMLbyName("unknown"));

    TempFolder dir;
    const std::string path = dir.file("table.xml");
    ASSERT_TRUE(table.write(path));
    EXPECT_EQ(expected, TempFolder::slurp(path));
    EXPECT_EQ(0600, modeOf(path));

    VariantTable back;
    back["stale"];
    ASSERT_TRUE(back.read(path));
    // Reading a table replaces its rows, as it does for a row's fields.
    EXPECT_FALSE(back.hasRow("stale"));
    EXPECT_TRUE(back.hasRow("empty"));
    EXPECT_EQ("a&b", back["first"]["s"].getString());
    EXPECT_EQ(2, back["second"]["n"].getInt());

    // Children without a name attribute are skipped; conversion errors and a
    // missing file reach the caller.
    dir.put("t2.xml", std::string(kVariantXmlDecl) + "<varianttable><row>" + entry("x", "int", "1") +
                          "</row><row name=\"r\">" + entry("y", "int", "2") + "</row></varianttable>");
    ASSERT_TRUE(back.read(dir.file("t2.xml")));
    // Only the named row was taken over. Counting through rows() adds nothing, whereas indexing
    // with an unknown name would create a row.
    EXPECT_EQ(1u, back.rows().size());
    EXPECT_FALSE(back.hasRow(""));
    EXPECT_EQ(2, back["r"]["y"].getInt());

    dir.put("t3.xml", std::string(kVariantXmlDecl) + "<varianttable><row name=\"r\">" +
                          entry("y", "int64", "z") + "</row></varianttable>");
    // The same bad value makes a row's read(path) answer false; a table's read lets the exception
    // out, so its callers need a handler as well as a check of the result.
    EXPECT_THROW(back.read(dir.file("t3.xml")), boost::bad_lexical_cast);
    dir.put("t4.xml", "<<<");
    // Text that cannot be parsed is reported by false, but a file that cannot be opened, as in the
    // next check, by an exception.
    EXPECT_FALSE(back.read(dir.file("t4.xml")));
    EXPECT_THROW(back.read(dir.file("absent.xml")), Poco::Exception);
}
