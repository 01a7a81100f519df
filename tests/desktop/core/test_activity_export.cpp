// The activity export read back by Python's csv module, as a spreadsheet or
// a script would read it.
#include "ActivityExport.h"
#include "common/ScopedTimeZone.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace Orvane::Sync;

namespace {

// The rows Python's csv module reads from the file, each field as read.
std::vector<std::vector<std::string>> readWithPython(const TempFolder& folder, const std::string& csv) {
    // Joins fields with 0x1f and ends each row with 0x1e, so commas, quotes and line breaks inside
    // a field can't be mistaken for separators. The doubled backslashes leave the escapes for
    // Python to interpret.
    const std::string script = folder.put("read.py",
                                          "import csv, sys\n"
                                          "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                          "    rows = list(csv.reader(f))\n"
                                          "with open(sys.argv[2], 'w', encoding='utf-8', newline='') as out:\n"
                                          "    for row in rows:\n"
                                          "        out.write('\\x1f'.join(row) + '\\x1e')\n");
    const std::string result = folder.file("rows.txt");
    const std::string command = "/usr/bin/python3 '" + script + "' '" + csv + "' '" + result + "'";
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. If the script fails before creating its result, no rows are returned and
    // the caller's comparison fails too.
    EXPECT_EQ(0, std::system(command.c_str()));
    std::ifstream in(result, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::vector<std::string>> rows;
    std::string rowText;
    std::istringstream all(text.str());
    while (std::getline(all, rowText, '\x1e')) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream r(rowText);
        while (std::getline(r, field, '\x1f'))
            fields.push_back(field);
        // getline yields nothing after a final separator, so a trailing empty field has to be
        // restored here. The row with an empty message ends in 0x1f: the loop finds three fields
        // and this adds the fourth.
        if (!rowText.empty() && rowText.back() == '\x1f')
            fields.push_back("");
        rows.push_back(fields);
    }
    return rows;
}

TEST(ActivityExport, EveryLineReadsBackAsFourFieldsWithCommasQuotesAndFormulasIntact) {
    ScopedTimeZone zone("UTC");
    TempFolder folder;
    // The third number, the message, the path and the time reach the export, which puts the path
    // before the message. The last three records cover a leading minus, equals, at sign and plus,
    // and an empty message.
    const FSActivityList rows = {
        std::make_shared<FSActivity>(1, 2, 3, "Conflict with \"server\" copy, kept both", "/s/a, b.txt",
                                     "2026-02-01 14:30:00", "Local File"),
        std::make_shared<FSActivity>(2, 2, 5, "-1 bytes left", "=cmd|' /C calc'!A0", "2026-02-02 08:00:00", ""),
        std::make_shared<FSActivity>(3, 2, 1, "+SUM(1)", "@home/x.txt", "2026-02-03 09:00:00", ""),
        std::make_shared<FSActivity>(4, 2, 2, "", "/s/plain.txt", "2026-02-04 10:00:00", ""),
    };
    const std::string csv = folder.file("activity.csv");
    ASSERT_TRUE(ActivityExport::write(csv, rows, "%b %d, %Y %h:%M %A"));
    // Fields starting with one of those four signs gain a leading apostrophe, which makes a
    // spreadsheet take them as text. The time 14:30 becomes 02:30 PM through %h and %A.
    const std::vector<std::vector<std::string>> expected = {
        {"Feb 01, 2026 02:30 PM", "3", "/s/a, b.txt", "Conflict with \"server\" copy, kept both"},
        {"Feb 02, 2026 08:00 AM", "5", "'=cmd|' /C calc'!A0", "'-1 bytes left"},
        {"Feb 03, 2026 09:00 AM", "1", "'@home/x.txt", "'+SUM(1)"},
        {"Feb 04, 2026 10:00 AM", "2", "/s/plain.txt", ""},
    };
    EXPECT_EQ(expected, readWithPython(folder, csv));

    // No header; every field quoted; lines end in a line feed.
    std::ifstream in(csv);
    // Checked on the raw text because the csv reader removes the quoting. A carriage return before
    // the line feed would stay in the string and fail the comparison.
    std::string first;
    std::getline(in, first);
    EXPECT_EQ("\"Feb 01, 2026 02:30 PM\",\"3\",\"/s/a, b.txt\",\"Conflict with \"\"server\"\" copy, kept both\"",
              first);
}

TEST(ActivityExport, AnEmptyListEmptiesTheFileAndAnUnwritablePathFails) {
    TempFolder folder;
    const std::string csv = folder.put("activity.csv", "old content\n");
    ASSERT_TRUE(ActivityExport::write(csv, FSActivityList(), ""));
    std::ifstream in(csv);
    EXPECT_EQ(std::string(), std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    // The parent folder doesn't exist, so the write must report failure even with no rows to
    // write.
    EXPECT_FALSE(ActivityExport::write(folder.file("missing/activity.csv"), FSActivityList(), ""));
}

TEST(ActivityExport, WithoutAnEngineFormatTheDateUsesTheDefaultFormat) {
    ScopedTimeZone zone("UTC");
    const FSActivity a(1, 2, 4, "gone", "/s/x", "2026-02-01 14:30:00", "");
    EXPECT_EQ("\"2026-02-01 14:30:00\",\"4\",\"/s/x\",\"gone\"\n", ActivityExport::line(a, ""));
}

} // namespace
