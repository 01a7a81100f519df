/*
 * Joins replies as plain strings, fields in the order given; an action's reply is a list with one
 * record. Field texts are escaped, but element names go in as they are, so callers must pass valid
 * XML names.
 */
#include "XmlReply.h"

namespace testsrv {

namespace {
void appendFields(std::string& out, const Fields& fields) {
    for (const auto& field : fields)
        out += "<" + field.first + ">" + xmlEscape(field.second) + "</" + field.first + ">";
}
} // namespace

std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Each source character is looked at once, so the ampersand of an entity just written is not
    // escaped again.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string recordsXml(const std::string& root, const std::string& recordName, const std::vector<Fields>& records,
                       const Fields& meta) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">";
    // Empty meta leaves out its element, while an empty record list still gives the root's two
    // tags.
    if (!meta.empty()) {
        out += "<meta>";
        appendFields(out, meta);
        out += "</meta>";
    }
    for (const auto& record : records) {
        out += "<" + recordName + ">";
        appendFields(out, record);
        out += "</" + recordName + ">";
    }
    out += "</" + root + ">\n";
    return out;
}

std::string commandXml(const std::string& type, const std::string& result, const std::string& message) {
    return recordsXml("commands", "command", {{{"type", type}, {"result", result}, {"message", message}}});
}

} // namespace testsrv
