/*
 * Converts a set record, a flat map of numbered keys, into attribute descriptors, and converts
 * what the controls hold back into such a map. Reading groups the keys by their numbered prefix;
 * in between, the data type picks the control and the value or default fills it. Saving checks the
 * control against the data type again, refuses on the first empty required value, and numbers the
 * accepted attributes afresh from zero. The functions share no state, so the number returned with
 * the values has to travel with them.
 */
#include "MetadataAttributeRules.h"

#include <Poco/UTF8String.h>

#include <cstdio>
#include <sstream>

namespace Orvane {
namespace Sync {

namespace {

bool contains(const std::string& key, const char* part) { return key.find(part) != std::string::npos; }

bool allDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Gives at least one piece even for an empty text; parseMetadataDate relies on that when it takes
// front().
std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : DAYS[month - 1];
}

// A number of at most nine digits (so it fits an int), else -1.
int smallNumber(const std::string& text) {
    if (!allDigits(text) || text.size() > 9)
        return -1;
    return std::stoi(text);
}

const char REQUIRED_MESSAGE_HEAD[] = "Following errors were found: ";
const char REQUIRED_MESSAGE_TAIL[] =
    " - value missing Attribute value has to be specified when attribute is marked as required";

} // namespace

// "12 items" gives 12. A number too large for an int fails the extraction and gives 0, like a text
// without one.
int metadataNumber(const std::string& text) {
    std::istringstream in(text);
    int number = 0;
    if (!(in >> number))
        return 0;
    return number;
}

bool applyAttributeKey(attributeParams& attribute, const std::string& key, const std::string& value) {
    // Order matters because the tests look for fragments anywhere in the key: a key holding both
    // "name" and "type" goes to the name. "attribute0_defaultvalue" gets past the "_value" test
    // because no underscore stands directly before its "value".
    if (contains(key, "name"))
        attribute.name = value;
    else if (contains(key, "description"))
        attribute.description = value;
    else if (contains(key, "disabled"))
        attribute.disabled = value;
    else if (contains(key, "required"))
        attribute.required = value;
    else if (contains(key, "datatype") || contains(key, "type"))
        attribute.datatype = value;
    else if (contains(key, "_value"))
        attribute.value = value;
    else if (contains(key, "enumvalues"))
        attribute.enumvalues = value;
    else if (contains(key, "predefinedvalue") && !contains(key, "predefinedvalues_total")) {
        // Values "red" and "blue" leave "red,blue,"; the true result tells metadataAttributeList
        // to take off the last comma once the group is read.
        attribute.enumvalues += value + ",";
        return true;
    } else if (contains(key, "defaultvalue"))
        attribute.defaultvalue = value;
    return false;
}

std::vector<attributeParams> metadataAttributeList(const std::map<std::string, std::string>& set) {
    std::vector<attributeParams> list;
    auto total = set.find("attributes_total");
    const int count = total == set.end() ? 0 : metadataNumber(total->second);
    // Each number below the count yields an entry, even when its group has no keys, so list
    // positions equal attribute numbers.
    for (int n = 0; n < count; ++n) {
        attributeParams attribute;
        attribute.Init();
        // The closing underscore keeps the keys of attribute 10 out of the group of attribute 1.
        const std::string prefix = "attribute" + std::to_string(n) + "_";
        const std::string idKey = prefix + "attributeid";
        bool predefined = false;
        // The keys of one group sit together in the map's byte order.
        for (auto it = set.lower_bound(prefix); it != set.end() && it->first.compare(0, prefix.size(), prefix) == 0;
             ++it) {
            if (it->first == idKey)
                attribute.attributeid = it->second;
            else if (applyAttributeKey(attribute, it->first, it->second))
                predefined = true;
        }
        // Appended values leave a trailing comma; an enumvalues text taken over whole must keep
        // its last character.
        if (predefined && !attribute.enumvalues.empty())
            attribute.enumvalues.pop_back();
        list.push_back(attribute);
    }
    return list;
}

std::vector<std::string> splitAtComma(const std::string& text) {
    if (text.empty())
        return {};
    return splitAt(text, ',');
}

std::string joinWithComma(const std::vector<std::string>& pieces) {
    std::string joined;
    for (const std::string& piece : pieces)
        joined += piece + ",";
    if (!joined.empty())
        joined.pop_back();
    return joined;
}

// Compares text, while metadataSaveValues reads the type as a number: "04" gets a text control
// here, but the save expects a check box for it and skips it.
AttributeControlKind attributeControlKind(const std::string& datatype) {
    if (datatype == "4")
        return AttributeControlKind::Checkbox;
    if (datatype == "5")
        return AttributeControlKind::Calendar;
    if (datatype == "6")
        return AttributeControlKind::Choice;
    if (datatype == "7")
        return AttributeControlKind::List;
    return AttributeControlKind::Text;
}

std::string attributeInitialText(const attributeParams& attribute) {
    return attribute.value.empty() ? attribute.defaultvalue : attribute.value;
}

bool attributeCheckboxTicked(const attributeParams& attribute) {
    bool ticked = attribute.defaultvalue == "true";
    if (attribute.value == "true")
        ticked = true;
    else if (attribute.value == "false")
        ticked = false;
    return ticked;
}

int attributeChoiceIndex(const std::vector<std::string>& entries, const std::string& text) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (Poco::UTF8::icompare(entries[i], text) == 0)
            return static_cast<int>(i);
    }
    return entries.empty() ? -1 : 0;
}

// "2024-02-29 10:15:00" splits into "2024", "02" and "29 10:15:00" and gives the field
// "02/29/2024". "2024-2-5" gives "2/5/2024", since the parts are copied unpadded. On false, date
// and field keep what they held.
bool parseMetadataDate(const std::string& text, MetadataDate& date, std::string& field) {
    const std::vector<std::string> parts = splitAt(text, '-');
    if (parts.size() != 3)
        return false;
    // The rest is the day, then after a blank the time of day; a day alone
    // is read the same.
    const std::string dayText = splitAt(parts[2], ' ').front();
    const int year = smallNumber(parts[0]);
    const int month = smallNumber(parts[1]);
    const int day = smallNumber(dayText);
    // The month range has to be tested before daysInMonth is reached: the short-circuit keeps a
    // month of 13, or the -1 of an unreadable number, from indexing outside its table.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return false;
    date.year = year;
    date.month = month;
    date.day = day;
    field = parts[1] + "/" + dayText + "/" + parts[0];
    return true;
}

std::string metadataDateField(const MetadataDate& date) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%d", date.month, date.day, date.year);
    return text;
}

// MetadataDate holds no time of day, so a stored "2024-03-05 14:30:00" goes back as "2024-03-05
// 00:00:00".
std::string metadataDateValue(const MetadataDate& date) {
    char text[40];
    std::snprintf(text, sizeof text, "%d-%02d-%02d 00:00:00", date.year, date.month, date.day);
    return text;
}

std::string metadataRequiredMessage(const std::string& name) {
    return REQUIRED_MESSAGE_HEAD + name + REQUIRED_MESSAGE_TAIL;
}

// Runs i over the controls and k over the accepted attributes. Data types 1, 9 and 4 on a text, a
// text and a check box control, with a count of 3, give attribute0 and attribute1 and a numbered
// of 2: the 9 leaves no gap. A count of 0 accepts nothing and is not a refusal.
MetadataSave metadataSaveValues(const std::vector<AttributeReading>& readings, int count) {
    MetadataSave save;
    int k = 0;
    for (std::size_t i = 0; i < readings.size() && k != count; ++i) {
        const AttributeReading& reading = readings[i];
        AttributeControlKind expected;
        switch (metadataNumber(reading.attribute.datatype)) {
        case 1:
        case 2:
        case 3:
            expected = AttributeControlKind::Text;
            break;
        case 4:
            expected = AttributeControlKind::Checkbox;
            break;
        case 5:
            expected = AttributeControlKind::Calendar;
            break;
        case 6:
            expected = AttributeControlKind::Choice;
            break;
        case 7:
            expected = AttributeControlKind::List;
            break;
        default:
            // Continues the loop over the readings, so expected is set wherever it is used below.
            // A type that is not a number reads as 0 and ends here too.
            continue;
        }
        if (reading.kind != expected)
            continue;

        std::string value;
        bool empty = false;
        switch (expected) {
        case AttributeControlKind::Text:
        case AttributeControlKind::Choice:
            value = reading.text;
            empty = value.empty();
            break;
        case AttributeControlKind::Checkbox:
            value = reading.ticked ? "true" : "false";
            break;
        case AttributeControlKind::Calendar:
            // A date nobody gave stays empty rather than becoming today.
            if (reading.dated)
                value = metadataDateValue(reading.date);
            empty = !reading.dated;
            break;
        case AttributeControlKind::List:
            value = joinWithComma(reading.strings);
            empty = reading.strings.empty();
            break;
        }
        if (empty && reading.attribute.required == "1") {
            save.refused = true;
            save.message = metadataRequiredMessage(reading.attribute.name);
            // Entries collected from earlier controls are dropped, so a refusal carries no
            // half-filled map.
            save.values.clear();
            return save;
        }
        const std::string number = std::to_string(k);
        save.values["attribute" + number + "_attributeid"] = reading.attribute.attributeid;
        save.values["attribute" + number + "_value"] = value;
        ++k;
    }
    // Nothing the program can write: a save would send the set's count with
    // no attribute behind it, which the server refuses in its own words.
    if (k == 0 && count > 0) {
        save.refused = true;
        save.message = metadataNothingToSaveMessage();
        return save;
    }
    save.numbered = k;
    return save;
}

std::string metadataNothingToSaveMessage() {
    return "None of the attributes of this set can be saved: their data types are not ones this program can "
           "edit.";
}

} // namespace Sync
} // namespace Orvane
