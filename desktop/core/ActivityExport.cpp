/*
 * Turns activity rows into quoted comma-separated text and saves it. write() passes each non-null
 * row to line(), which builds its four columns with field(), so quoting and the formula guard
 * apply to the time and type as well.
 */
#include "ActivityExport.h"

#include "ActivityRowTexts.h"

#include <fstream>

namespace Orvane {
namespace Sync {

std::string ActivityExport::field(const std::string& text) {
    std::string out = "\"";
    // The apostrophe goes inside the opening quote: =A1 becomes "'=A1". An empty text gives just
    // two quotes.
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@'))
        out += '\'';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string ActivityExport::line(const FSActivity& activity, const std::string& dateFormat) {
    return field(ActivityRowTexts::whenText(activity.getDate(), dateFormat)) + "," +
           field(std::to_string(activity.getType())) + "," + field(activity.getFullPath()) + "," +
           field(activity.getMessage()) + "\n";
}

bool ActivityExport::write(const std::string& path, const FSActivityList& rows, const std::string& dateFormat) {
    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out)
        return false;
    for (const auto& row : rows) {
        if (!row)
            continue;
        out << line(*row, dateFormat);
        // Flushing after each row makes a full disk show at that row instead of staying in the
        // buffer.
        out.flush();
        if (!out)
            return false;
    }
    out.close();
    // close() can still fail, and only then sets the fail state tested here.
    return !out.fail();
}

} // namespace Sync
} // namespace Orvane
