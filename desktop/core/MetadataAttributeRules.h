// The metadata page's rules that need no window: the attributes of a set
// record, the control each attribute gets and what it starts with, the date
// texts, and the value map a set's "Save" sends.
#pragma once

#include "attributeParams.h"

#include <map>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// A decimal count or code as the set records carry them ("attributes_total",
// "datatype", "total"): leading blanks skipped, reading stops at the first
// non-digit; 0 when the text does not start with a number.
int metadataNumber(const std::string& text);

// The attributes of a set record, in attribute-number order: attribute N
// (0 <= N < "attributes_total") takes the keys that begin "attributeN_".
// A group without its attributeid key gets an empty id.
std::vector<attributeParams> metadataAttributeList(const std::map<std::string, std::string>& set);

// Files one key of an attribute's group into the descriptor by the first
// test the whole key passes ("name", "description", "disabled", "required",
// "datatype" or "type", "_value", "enumvalues", "predefinedvalue" (appended
// with a ","), "defaultvalue"); other keys are ignored. True when a
// predefined value was appended.
bool applyAttributeKey(attributeParams& attribute, const std::string& key, const std::string& value);

// The pieces of the text between the ","s, unchanged and with the empty
// ones kept ("a,,b" gives three); an empty text gives none.
std::vector<std::string> splitAtComma(const std::string& text);

// The strings joined, each followed by ",", the last "," left off.
std::string joinWithComma(const std::vector<std::string>& pieces);

// The editing control an attribute gets, by exact comparison of its data
// type with "4" to "7".
enum class AttributeControlKind { Text, Checkbox, Calendar, Choice, List };
AttributeControlKind attributeControlKind(const std::string& datatype);

// What a control starts with: the stored value, or the default when the
// value is empty.
std::string attributeInitialText(const attributeParams& attribute);

// A check box is ticked when the default is exactly "true"; then a value of
// exactly "true" ticks and "false" unticks it; any other value leaves it.
bool attributeCheckboxTicked(const attributeParams& attribute);

// The entry of a choice that equals the text without regard to case, else
// the first; -1 when there are no entries.
int attributeChoiceIndex(const std::vector<std::string>& entries, const std::string& text);

// A calendar date: year, month (1 = January) and day.
struct MetadataDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// Reads a stored date, "year-month-day time" or "year-month-day". True only
// for a real date of the calendar (no month 13, no 31 April, digits only);
// then field is what the date field shows: month, "/", day, "/", year, each
// as written in the text.
bool parseMetadataDate(const std::string& text, MetadataDate& date, std::string& field);

// The date field's text after a date is picked: "MM/DD/YYYY".
std::string metadataDateField(const MetadataDate& date);

// The date as a set's "Save" sends it: "YYYY-MM-DD 00:00:00".
std::string metadataDateValue(const MetadataDate& date);

// What one attribute control holds when its set is saved.
struct AttributeReading {
    attributeParams attribute;
    AttributeControlKind kind = AttributeControlKind::Text;
    std::string text;                 // a text control's text, a choice's selected entry
    bool ticked = false;              // a check box
    bool dated = false;               // a calendar whose date field shows a date
    MetadataDate date;                // that date
    std::vector<std::string> strings; // an editable list
};

// The outcome of a save: the refusal text, or the values to send.
struct MetadataSave {
    bool refused = false;
    std::string message;
    std::map<std::string, std::string> values;
    // How many attributes the values number (attribute0 .. attributeN-1):
    // the "attributes_total" the save sends.
    int numbered = 0;
};

// Builds the values of a set's "Save" from its controls, in creation order,
// until count attributes are numbered: a control of the kind its data type
// (read as a number) asks for gives attributeK_attributeid and
// attributeK_value; any other control takes no number. An empty required
// ("1") value of a text, choice, list or date refuses the save; nothing
// after it is looked at. A set none of whose controls takes a number (data
// types the program does not know) refuses the save as well.
MetadataSave metadataSaveValues(const std::vector<AttributeReading>& readings, int count);

// The refusal text for a required attribute left empty.
std::string metadataRequiredMessage(const std::string& name);

// The refusal text for a set with no attribute the program can write.
std::string metadataNothingToSaveMessage();

} // namespace Sync
} // namespace Orvane
