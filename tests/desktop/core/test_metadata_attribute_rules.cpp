// The metadata page's rules without a display: which keys of a set record
// reach which attribute, the joined predefined values, the split at ",",
// the controls' starting states, the date texts and the map a "Save" sends.
#include "MetadataAttributeRules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Orvane::Sync;

namespace {

using Set = std::map<std::string, std::string>;

// A set of twelve attributes; attribute N carries N in every field, so a
// field taken from another attribute shows.
Set twelveAttributes() {
    Set set{{"id", "7"}, {"name", "Twelve"}, {"attributes_total", "12"}};
    for (int n = 0; n < 12; ++n) {
        // The "_" closes the number: without it "attribute1" would also begin the keys of
        // attributes 10 and 11. Twelve groups bring in those two-digit numbers, where such a
        // mix-up can happen.
        const std::string p = "attribute" + std::to_string(n) + "_";
        const std::string v = std::to_string(n);
        // The value also names its field, so "name3" turning up in description shows a swap of
        // fields as plainly as a swap of attributes.
        set[p + "attributeid"] = "id" + v;
        set[p + "name"] = "name" + v;
        set[p + "description"] = "description" + v;
        set[p + "disabled"] = "disabled" + v;
        set[p + "required"] = "required" + v;
        set[p + "datatype"] = "type" + v;
        set[p + "value"] = "value" + v;
        set[p + "defaultvalue"] = "default" + v;
        set[p + "predefinedvalue0"] = "p" + v;
        // This key begins with "predefinedvalue" like the choice above it. If it were taken for a
        // choice, its "1" would be joined into enumvalues.
        set[p + "predefinedvalues_total"] = "1";
    }
    return set;
}

// The record is a std::map, so its keys do not come in number order: "attribute10_" sorts before
// "attribute2_". The list must still follow the numbers, with list[2] holding "id2" and not
// "id10".
TEST(MetadataAttributeList, EachAttributeTakesOnlyItsOwnKeys) {
    const std::vector<attributeParams> list = metadataAttributeList(twelveAttributes());
    // A fatal check, because the loop below indexes the list up to 11 and would read past the end
    // of a shorter one.
    ASSERT_EQ(12u, list.size());
    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        const std::string v = std::to_string(n);
        const attributeParams& a = list[n];
        EXPECT_EQ("id" + v, a.attributeid);
        EXPECT_EQ("name" + v, a.name);
        EXPECT_EQ("description" + v, a.description);
        EXPECT_EQ("disabled" + v, a.disabled);
        EXPECT_EQ("required" + v, a.required);
        EXPECT_EQ("type" + v, a.datatype);
        EXPECT_EQ("value" + v, a.value);
        EXPECT_EQ("default" + v, a.defaultvalue);
        // "predefinedvalues_total" is no choice.
        EXPECT_EQ("p" + v, a.enumvalues);
    }
}

// Several keys hold two field words, so the order of the tests decides where they go: "typename"
// goes to name and not datatype, "valuetype" to datatype and not value, and "defaultvalue" must
// not end up in value. Reordering the tests in the rules can break these rows while plain keys
// such as "attribute0_name" still pass.
TEST(MetadataAttributeList, KeysAreFiledByTheFirstTestTheyPass) {
    struct Case {
        const char* key;
        const char* field; // the field that takes "X", "" none
    };
    // A key that fits no field, such as "attribute0_colour", is dropped without an error and the
    // attribute is still listed.
    const std::vector<Case> cases = {
        {"attribute0_name", "name"},
        {"attribute0_description", "description"},
        {"attribute0_disabled", "disabled"},
        {"attribute0_required", "required"},
        {"attribute0_datatype", "datatype"},
        {"attribute0_type", "datatype"},
        {"attribute0_valuetype", "datatype"},
        {"attribute0_typename", "name"},
        {"attribute0_value", "value"},
        {"attribute0_enumvalues", "enumvalues"},
        {"attribute0_predefinedvalue3", "enumvalues"},
        {"attribute0_predefinedvalues_total", ""},
        {"attribute0_defaultvalue", "defaultvalue"},
        {"attribute0_colour", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Each set holds one key besides the total, so an "X" in the result can only have come
        // from that key.
        const std::vector<attributeParams> list =
            metadataAttributeList({{"attributes_total", "1"}, {c.key, "X"}});
        ASSERT_EQ(1u, list.size());
        const attributeParams& a = list[0];
        const std::map<std::string, std::string> fields = {
            {"name", a.name},         {"description", a.description}, {"disabled", a.disabled},
            {"required", a.required}, {"datatype", a.datatype},       {"value", a.value},
            {"enumvalues", a.enumvalues}, {"defaultvalue", a.defaultvalue}, {"attributeid", a.attributeid}};
        // All nine fields are compared, not just the expected one, so a key that lands in two
        // fields fails. For a row with field "" no name matches and all nine must be empty.
        for (const auto& f : fields)
            EXPECT_EQ(f.first == c.field ? "X" : "", f.second) << f.first;
    }
}

// The values are joined in the order the map yields their keys, not by the number at their end.
// The result is the same as writing "," after each value and removing the last one: "", "b", ""
// gives ",b,," and then ",b,". That removal belongs to joined values only, so an enumvalues text
// sent as "x,y," keeps its final comma.
TEST(MetadataAttributeList, PredefinedValuesJoinInKeyByteOrderWithoutATrailingComma) {
    struct Case {
        Set keys; // of attribute 0
        const char* enumvalues;
    };
    const std::vector<Case> cases = {
        {{{"predefinedvalue0", "a"}, {"predefinedvalue1", "b"}, {"predefinedvalue2", "c"},
          {"predefinedvalue3", "d"}, {"predefinedvalue4", "e"}, {"predefinedvalues_total", "5"}},
         "a,b,c,d,e"},
        // "10" sorts before "2".
        {{{"predefinedvalue2", "two"}, {"predefinedvalue10", "ten"}, {"predefinedvalue1", "one"}}, "one,ten,two"},
        {{{"predefinedvalue0", "only"}}, "only"},
        // Empty values keep their places; only the last "," goes.
        {{{"predefinedvalue0", ""}, {"predefinedvalue1", "b"}, {"predefinedvalue2", ""}}, ",b,"},
        {{{"predefinedvalue0", ""}}, ""},
        // No predefined value leaves the list as sent.
        {{{"enumvalues", "x,y,"}}, "x,y,"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // The total is set for each row, so the row without keys still yields one attribute, with
        // an empty list of choices, and not an empty vector.
        Set set{{"attributes_total", "1"}};
        // The same prefix goes in front of each key, so the byte order among them stays the one
        // the rows are written for.
        for (const auto& k : c.keys)
            set["attribute0_" + k.first] = k.second;
        const std::vector<attributeParams> list = metadataAttributeList(set);
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(c.enumvalues, list[0].enumvalues) << c.enumvalues;
    }
}

// Only attributes_total sets the length of the list. When it is missing, "0", negative or not a
// number, the result is empty even though attribute keys are present; when it is "1", the keys of
// attribute 1 are ignored.
TEST(MetadataAttributeList, CountComesFromAttributesTotalAndAMissingIdIsEmpty) {
    struct Case {
        Set set;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {{{"attribute0_attributeid", "a"}, {"attribute1_attributeid", "b"}}, {}},
        {{{"attributes_total", "0"}, {"attribute0_attributeid", "a"}}, {}},
        {{{"attributes_total", "-2"}, {"attribute0_attributeid", "a"}}, {}},
        {{{"attributes_total", "x"}, {"attribute0_attributeid", "a"}}, {}},
        {{{"attributes_total", "1"}, {"attribute0_attributeid", "a"}, {"attribute1_attributeid", "b"}}, {"a"}},
        // More announced than sent: the missing groups are empty attributes.
        {{{"attributes_total", "3"}, {"attribute0_attributeid", "a"}, {"attribute2_name", "c"}}, {"a", "", ""}},
    };
    for (const Case& c : cases) {
        // Collecting the ids checks length and order in one comparison; a group without an id adds
        // "" and so still counts.
        std::vector<std::string> ids;
        for (const attributeParams& a : metadataAttributeList(c.set))
            ids.push_back(a.attributeid);
        EXPECT_EQ(c.ids, ids);
    }
    // An attribute with a name but no id is kept at its own index. Dropping it would move the
    // attributes after it to wrong numbers.
    const std::vector<attributeParams> noId =
        metadataAttributeList({{"attributes_total", "2"}, {"attribute0_attributeid", "a"}, {"attribute1_name", "B"}});
    ASSERT_EQ(2u, noId.size());
    EXPECT_EQ("", noId[1].attributeid);
    EXPECT_EQ("B", noId[1].name);
}

TEST(MetadataAttributeControls, SplitKindInitialTextTickAndChoice) {
    struct Split {
        const char* text;
        std::vector<std::string> pieces;
    };
    // Pieces are neither trimmed nor dropped when empty, so two commas in "a,,b" give three pieces
    // and " a , b" keeps its spaces. The empty text is the exception: it gives no piece at all,
    // not one empty piece.
    for (const Split& s : std::vector<Split>{{"a,,b", {"a", "", "b"}},
                                             {"x,y", {"x", "y"}},
                                             {" a , b", {" a ", " b"}},
                                             {",", {"", ""}},
                                             {"a,", {"a", ""}},
                                             {"", {}}}) {
        EXPECT_EQ(s.pieces, splitAtComma(s.text)) << s.text;
    }
    // Joining undoes the split: "," splits into two empty pieces, which join to "," again, and no
    // pieces give "".
    EXPECT_EQ("x,y", joinWithComma({"x", "y"}));
    EXPECT_EQ(",", joinWithComma({"", ""}));
    EXPECT_EQ("", joinWithComma({}));

    struct Kind {
        const char* datatype;
        AttributeControlKind kind;
    };
    // The data type is compared as whole text. "04" and " 4" stay text controls although
    // metadataNumber reads both as 4, so a comparison by number would turn them into check boxes.
    // Whatever matches none of "4" to "7" falls back to Text.
    for (const Kind& k : std::vector<Kind>{{"4", AttributeControlKind::Checkbox},
                                           {"5", AttributeControlKind::Calendar},
                                           {"6", AttributeControlKind::Choice},
                                           {"7", AttributeControlKind::List},
                                           {"1", AttributeControlKind::Text},
                                           {"3", AttributeControlKind::Text},
                                           {"04", AttributeControlKind::Text},
                                           {" 4", AttributeControlKind::Text},
                                           {"4 ", AttributeControlKind::Text},
                                           {"8", AttributeControlKind::Text},
                                           {"", AttributeControlKind::Text}}) {
        EXPECT_EQ(k.kind, attributeControlKind(k.datatype)) << "'" << k.datatype << "'";
    }

    // The default shows only while the value is empty; once a value is there it wins.
    attributeParams a;
    a.Init();
    a.defaultvalue = "d";
    EXPECT_EQ("d", attributeInitialText(a));
    a.value = "v";
    EXPECT_EQ("v", attributeInitialText(a));

    struct Tick {
        const char* defaultvalue;
        const char* value;
        bool ticked;
    };
    // The rows fit one rule with exact, lower-case texts: the default "true" ticks the box, then a
    // value of "true" ticks it and "false" clears it. The value "TRUE" matches neither, so the
    // default stands: ticked with "true", clear with "false". As a default, "TRUE" does not tick.
    for (const Tick& t : std::vector<Tick>{{"true", "", true},
                                           {"true", "false", false},
                                           {"true", "TRUE", true},
                                           {"false", "TRUE", false},
                                           {"", "true", true},
                                           {"TRUE", "", false},
                                           {"", "", false},
                                           {"false", "true", true}}) {
        attributeParams c;
        c.Init();
        c.defaultvalue = t.defaultvalue;
        c.value = t.value;
        EXPECT_EQ(t.ticked, attributeCheckboxTicked(c)) << t.defaultvalue << " / " << t.value;
    }

    // The index is that of the entry equal to the text when case is ignored. Without a match it is
    // 0, the first entry, so 0 alone does not prove that the text was found. Only an empty list
    // gives -1, which must not be used as an index.
    struct Choice {
        std::vector<std::string> entries;
        const char* text;
        int index;
    };
    // The literal "Stra\xC3\x9F" "e" is split because a hex escape takes in all hex digits that
    // follow it, and "e" is one. The row with the umlaut shows that ignoring case reaches beyond
    // ASCII: the capital in the entry matches the small letter in the text.
    for (const Choice& c : std::vector<Choice>{{{"Alpha", "Beta"}, "beta", 1},
                                               {{"Alpha", "Beta"}, "Gamma", 0},
                                               {{"Alpha", "Beta"}, "", 0},
                                               {{"Stra\xC3\x9F" "e", "\xC3\x84rger"}, "\xC3\xA4RGER", 1},
                                               {{"", "b"}, "", 0},
                                               {{}, "x", -1}}) {
        EXPECT_EQ(c.index, attributeChoiceIndex(c.entries, c.text)) << c.text;
    }
}

// A date needs exactly three parts, so "2021-03" and "2021-03-05-01" are refused, and the day must
// exist in its month. The leap-year rows cover the century rule: 2000 has a February 29, 1900 has
// none.
TEST(MetadataDates, ParseShowsMonthDayYearAsWrittenAndRefusesWhatIsNoDate) {
    struct Case {
        const char* text;
        bool ok;
        int year, month, day;
        const char* field;
    };
    // The field text keeps the digits as they were sent: "2021-3-5" becomes "3/5/2021", without
    // added zeros. The time after the date is optional and does not appear in the field.
    const std::vector<Case> cases = {
        {"2021-03-05 14:30:00", true, 2021, 3, 5, "03/05/2021"},
        {"2021-03-05", true, 2021, 3, 5, "03/05/2021"},
        {"2021-3-5 00:00:00", true, 2021, 3, 5, "3/5/2021"},
        {"2020-02-29 10:00:00", true, 2020, 2, 29, "02/29/2020"},
        {"2000-02-29", true, 2000, 2, 29, "02/29/2000"},
        {"2021-12-31 23:59:59", true, 2021, 12, 31, "12/31/2021"},
        {"2021-13-01 00:00:00", false, 0, 0, 0, ""},
        {"2021-00-10", false, 0, 0, 0, ""},
        {"2021-04-31 00:00:00", false, 0, 0, 0, ""},
        {"2021-02-29", false, 0, 0, 0, ""},
        {"1900-02-29", false, 0, 0, 0, ""},
        {"2021-03-00", false, 0, 0, 0, ""},
        {"abcd-ef-gh ij", false, 0, 0, 0, ""},
        {"2021-03-0x", false, 0, 0, 0, ""},
        {"2021-03- 05", false, 0, 0, 0, ""},
        {"2021-03", false, 0, 0, 0, ""},
        {"2021-03-05-01", false, 0, 0, 0, ""},
        {"03/05/2021", false, 0, 0, 0, ""},
        {"-03-05", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MetadataDate date;
        // The marker shows whether the parser wrote to the field. A refused text must leave it
        // alone, so the caller still has what was there before.
        std::string field = "untouched";
        ASSERT_EQ(c.ok, parseMetadataDate(c.text, date, field));
        // After a refusal only the field is checked. Nothing here fixes what the date then holds,
        // so it should not be used.
        if (!c.ok) {
            EXPECT_EQ("untouched", field);
            continue;
        }
        EXPECT_EQ(c.year, date.year);
        EXPECT_EQ(c.month, date.month);
        EXPECT_EQ(c.day, date.day);
        EXPECT_EQ(c.field, field);
    }

    // A picked date has no written form to copy, so month and day are padded to two digits: 3 and
    // 5 give "03/05/2021". The value to save puts the year first and adds midnight as its time.
    MetadataDate picked;
    picked.year = 2021;
    picked.month = 3;
    picked.day = 5;
    EXPECT_EQ("03/05/2021", metadataDateField(picked));
    EXPECT_EQ("2021-03-05 00:00:00", metadataDateValue(picked));
    picked.month = 11;
    picked.day = 23;
    EXPECT_EQ("11/23/2021", metadataDateField(picked));
    EXPECT_EQ("2021-11-23 00:00:00", metadataDateValue(picked));
}

// Builds the reading of one control with nothing entered; the tests fill in text, ticked, date or
// strings afterwards, usually through readings.back(). Data type and control kind are passed
// separately so that a test can pair "04" with a text control. The name made from the id turns up
// in the refusal message.
AttributeReading reading(const char* id, const char* datatype, AttributeControlKind kind, const char* required = "") {
    AttributeReading r;
    r.attribute.attributeid = id;
    r.attribute.name = std::string("Name of ") + id;
    r.attribute.datatype = datatype;
    r.attribute.required = required;
    r.kind = kind;
    return r;
}

// Thirteen readings give eleven numbered attributes, since "z" and "w" have data types that take
// no number. Keys are numbered by what is written, not by position in the vector.
TEST(MetadataSaveValues, ValuesPerDataTypeUnderAscendingKeys) {
    std::vector<AttributeReading> readings;
    readings.push_back(reading("t", "1", AttributeControlKind::Text));
    // Characters with a meaning of their own in form-encoded requests come out in the map
    // unchanged, as does the UTF-8 letter at the end.
    readings.back().text = "R&D = 100% \xC3\xBC";
    readings.push_back(reading("c", "4", AttributeControlKind::Checkbox));
    readings.back().ticked = true;
    // Left unticked, this one is saved as "false" and not as an empty value.
    readings.push_back(reading("u", "4", AttributeControlKind::Checkbox));
    readings.push_back(reading("d", "5", AttributeControlKind::Calendar));
    // The date counts only when this flag is set; the next calendar reading leaves it unset and
    // saves "".
    readings.back().dated = true;
    readings.back().date.year = 2021;
    readings.back().date.month = 3;
    readings.back().date.day = 5;
    readings.push_back(reading("e", "5", AttributeControlKind::Calendar)); // no date given
    readings.push_back(reading("s", "6", AttributeControlKind::Choice));
    readings.back().text = "Beta";
    readings.push_back(reading("l", "7", AttributeControlKind::List));
    readings.back().strings = {"x", "y"};
    readings.push_back(reading("m", "7", AttributeControlKind::List)); // empty, not required
    // A text control made for "04" is no check box: it takes no number.
    readings.push_back(reading("z", "04", AttributeControlKind::Text));
    // An unknown type takes no number either.
    readings.push_back(reading("w", "9", AttributeControlKind::Text));
    // Numbering goes on without a gap after the two skipped readings: this is the eleventh reading
    // but takes number 8.
    readings.push_back(reading("t2", "3", AttributeControlKind::Text));
    readings.back().text = "last";
    readings.push_back(reading("t3", "2", AttributeControlKind::Text));
    readings.back().text = "eleventh";
    readings.push_back(reading("t4", "2", AttributeControlKind::Text));
    readings.back().text = "twelfth";

    // The count limits numbered attributes, not readings. With 11, the thirteenth reading is still
    // reached, because two before it used no number.
    const MetadataSave save = metadataSaveValues(readings, 11);
    ASSERT_FALSE(save.refused) << save.message;
    const std::map<std::string, std::string> expected = {
        {"attribute0_attributeid", "t"},   {"attribute0_value", "R&D = 100% \xC3\xBC"},
        {"attribute1_attributeid", "c"},   {"attribute1_value", "true"},
        {"attribute2_attributeid", "u"},   {"attribute2_value", "false"},
        {"attribute3_attributeid", "d"},   {"attribute3_value", "2021-03-05 00:00:00"},
        {"attribute4_attributeid", "e"},   {"attribute4_value", ""},
        {"attribute5_attributeid", "s"},   {"attribute5_value", "Beta"},
        {"attribute6_attributeid", "l"},   {"attribute6_value", "x,y"},
        {"attribute7_attributeid", "m"},   {"attribute7_value", ""},
        {"attribute8_attributeid", "t2"},  {"attribute8_value", "last"},
        {"attribute9_attributeid", "t3"},  {"attribute9_value", "eleventh"},
        {"attribute10_attributeid", "t4"}, {"attribute10_value", "twelfth"},
    };
    EXPECT_EQ(expected, save.values);
    // The map iterates in the order the request sends: "10" before "2".
    std::vector<std::string> keys;
    // The character "0" sorts before "_", so "attribute10_" comes even before "attribute1_". With
    // two keys for each attribute, the places are 0 and 1 for attribute 0, 2 and 3 for 10, 4 and 5
    // for 1, and 6 for the id of attribute 2.
    for (const auto& v : save.values)
        keys.push_back(v.first);
    EXPECT_EQ("attribute0_attributeid", keys[0]);
    EXPECT_EQ("attribute10_attributeid", keys[2]);
    EXPECT_EQ("attribute2_attributeid", keys[6]);

    EXPECT_EQ(11, save.numbered);

    // Numbering stops at the count.
    const MetadataSave two = metadataSaveValues(readings, 2);
    // Each numbered attribute adds an id and a value, so two of them make four entries.
    EXPECT_EQ(4u, two.values.size());
    EXPECT_EQ("c", two.values.at("attribute1_attributeid"));
    EXPECT_EQ(2, two.numbered);
}

// A set whose data types the program does not know numbers nothing: its
// save is refused with a message of its own instead of sending the set's
// count with no attribute behind it; a set with some known types sends the
// number of attributes it numbered, not the set's count.
TEST(MetadataSaveValues, NothingWritableRefusesTheSaveAndTheTotalIsWhatWasNumbered) {
    std::vector<AttributeReading> unknown = {reading("a1", "text", AttributeControlKind::Text),
                                             reading("a2", "decimal", AttributeControlKind::Text),
                                             reading("a3", "text", AttributeControlKind::Text)};
    // One attribute has text entered, so the refusal below comes from the unknown types and not
    // from empty controls.
    unknown[0].text = "Acme";
    const MetadataSave refused = metadataSaveValues(unknown, 3);
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(metadataNothingToSaveMessage(), refused.message);
    // The comparison above would follow any change of wording, as it calls the function that
    // supplies the message. This one pins a part of the text itself.
    EXPECT_NE(std::string::npos, refused.message.find("can be saved")) << refused.message;
    EXPECT_TRUE(refused.values.empty());

    std::vector<AttributeReading> mixed = unknown;
    // The fourth reading is the first with a known type and so takes number 0, while the count
    // passed below is 4.
    mixed.push_back(reading("a4", "1", AttributeControlKind::Text));
    mixed.back().text = "known";
    const MetadataSave some = metadataSaveValues(mixed, 4);
    ASSERT_FALSE(some.refused) << some.message;
    EXPECT_EQ(1, some.numbered);
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ((std::map<std::string, std::string>{{"attribute0_attributeid", "a4"}, {"attribute0_value", "known"}}),
              some.values);
}

// Only the exact flag "1" makes an attribute required; "true" and "0" do not. A check box cannot
// be empty, since unticked is saved as "false", so it passes even when required.
TEST(MetadataSaveValues, AnEmptyRequiredValueRefusesTheSave) {
    struct Case {
        const char* what;
        AttributeReading empty; // required "1", nothing given
        bool refused;
    };
    auto required = [](const char* datatype, AttributeControlKind kind, const char* flag = "1") {
        return reading("r", datatype, kind, flag);
    };
    const std::vector<Case> cases = {
        {"text", required("1", AttributeControlKind::Text), true},
        {"choice", required("6", AttributeControlKind::Choice), true},
        {"list", required("7", AttributeControlKind::List), true},
        {"date", required("5", AttributeControlKind::Calendar), true},
        {"check box", required("4", AttributeControlKind::Checkbox), false},
        {"required true is not 1", required("1", AttributeControlKind::Text, "true"), false},
        {"not required", required("2", AttributeControlKind::Text, "0"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<AttributeReading> readings;
        readings.push_back(reading("a", "1", AttributeControlKind::Text));
        // The first reading is filled in, so a refusal can only come from the case under test.
        readings.back().text = "first";
        readings.push_back(c.empty);
        // A later empty required attribute is never looked at.
        readings.push_back(reading("later", "1", AttributeControlKind::Text, "1"));
        // In the rows that pass, "a" and "r" use up the count of 2 and numbering stops before
        // "later".
        const MetadataSave save = metadataSaveValues(readings, 2);
        EXPECT_EQ(c.refused, save.refused);
        if (c.refused) {
            EXPECT_EQ("Following errors were found: Name of r - value missing Attribute value has to be specified "
                      "when attribute is marked as required",
                      save.message);
            // The first attribute was already accepted, yet it is not in the result either: a
            // refused save hands back no partial map.
            EXPECT_TRUE(save.values.empty());
        } else {
            // Two ids and two values: an empty value that is allowed still gets its key.
            EXPECT_EQ(4u, save.values.size());
        }
    }
    // With three numbered the later one is reached and refuses.
    std::vector<AttributeReading> readings = {reading("a", "1", AttributeControlKind::Text),
                                              reading("later", "1", AttributeControlKind::Text, "1")};
    // With the first text given, only the second reading can refuse. A count of 2 reaches it; a
    // count of 1 stops before it, and the save goes through.
    readings[0].text = "given";
    EXPECT_TRUE(metadataSaveValues(readings, 2).refused);
    EXPECT_FALSE(metadataSaveValues(readings, 1).refused);
}

TEST(MetadataNumbers, DecimalReadsOfCountsAndTypes) {
    struct Case {
        const char* text;
        int number;
    };
    // Reading skips a leading space and stops at the first character that is no digit, so "4x"
    // gives 4. Text without a number gives 0, which a caller cannot tell from a real "0".
    for (const Case& c : std::vector<Case>{
             {"12", 12}, {"04", 4}, {" 4", 4}, {"4x", 4}, {"", 0}, {"x", 0}, {"-1", -1}, {"0", 0}}) {
        EXPECT_EQ(c.number, metadataNumber(c.text)) << "'" << c.text << "'";
    }
}

} // namespace
