#include "FSActivity.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>

namespace Orvane {
namespace Sync {

FSActivity::FSActivity() {}

FSActivity::FSActivity(Level level, Type type, const std::string& message,
                       const std::string& fullPath, const std::string& friendlyName)
    : m_level(level),
      m_type(type),
      m_message(message),
      m_fullPath(fullPath),
      m_friendlyName(friendlyName) {}

FSActivity::FSActivity(int itemId, int level, int type, const std::string& message,
                       const std::string& fullPath, const std::string& dateText,
                       const std::string& friendlyName)
    : m_date(1970, 1, 1),
      m_level(level),
      m_type(type),
      m_message(message),
      m_fullPath(fullPath),
      m_itemId(itemId),
      m_friendlyName(friendlyName) {
    // The stored text carries no zone: it is read as UTC. The parser is
    // lenient, so only a text that reads back to itself is taken.
    Poco::DateTime parsed;
    int tzd = 0;
    if (Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, dateText, parsed,
                                       tzd) &&
        Poco::DateTimeFormatter::format(parsed, Poco::DateTimeFormat::SORTABLE_FORMAT) == dateText)
        m_date = parsed;
}

std::string FSActivity::getDateText() const {
    return Poco::DateTimeFormatter::format(m_date, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

} // namespace Sync
} // namespace Orvane
