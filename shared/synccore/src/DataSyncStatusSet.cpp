/*
 * Keeps one map from peer name to version, turns it into text and back, derives new stamps from
 * the clock and works out which version ranges another set lacks. The map's name order gives both
 * the text and the delta their order. getNextVersion only computes a stamp: until the caller
 * stores it with updateStatusSet, another call can return the same value.
 */
#include "DataSyncStatusSet.h"

#include <Poco/StringTokenizer.h>
#include <Poco/Timestamp.h>
#include <boost/lexical_cast.hpp>

#include <limits>

namespace Orvane {
namespace DataSync {

DataSyncStatusSet::DataSyncStatusSet(const std::string& text) { init(text); }

void DataSyncStatusSet::init(const std::string& text) {
    Poco::StringTokenizer pieces(text, ";",
                                 Poco::StringTokenizer::TOK_IGNORE_EMPTY |
                                     Poco::StringTokenizer::TOK_TRIM);
    for (const std::string& piece : pieces) {
        const std::string::size_type comma = piece.find(',');
        if (comma == std::string::npos) {
            // A name without a version cannot be told apart from damaged
            // text: refuse it like an unreadable version.
            throw boost::bad_lexical_cast(typeid(std::string), typeid(std::int64_t));
        }
        const std::string name = piece.substr(0, comma);
        const std::string::size_type next = piece.find(',', comma + 1);
        // Takes the text between the first and second comma: for "a,5,x" the commas are at 1 and
        // 3, so one character, "5", is read.
        const std::string versionText =
            piece.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        const std::int64_t version = boost::lexical_cast<std::int64_t>(versionText);
        // insert leaves a present name alone, including one held before this call, so parsing into
        // a filled set does not overwrite it.
        m_versions.insert(std::make_pair(name, version));
    }
}

std::string DataSyncStatusSet::toString() const {
    std::string text;
    for (const auto& entry : m_versions) {
        text += entry.first;
        text += ',';
        text += std::to_string(entry.second);
        text += ';';
    }
    return text;
}

std::int64_t DataSyncStatusSet::getVersion(const std::string& name) const {
    auto it = m_versions.find(name);
    return it == m_versions.end() ? -1 : it->second;
}

std::int64_t DataSyncStatusSet::currentTicks() {
    // Microseconds times 10 are ticks of 100 ns: one second after 1970 gives 10000000 plus the
    // offset, 122192928010000000.
    return static_cast<std::int64_t>(Poco::Timestamp().epochMicroseconds()) * 10 + UUID_EPOCH_OFFSET;
}

std::int64_t DataSyncStatusSet::getNextVersion(const std::string& name) const {
    const std::int64_t now = currentTicks();
    auto it = m_versions.find(name);
    if (it == m_versions.end())
        return now;
    // With the clock at 100, a stored 105 gives 106 and a stored 100 gives 101, so a clock set
    // back does not repeat a stamp.
    if (it->second >= now) {
        // Adding 1 to the largest value would be signed overflow, which is undefined.
        if (it->second == std::numeric_limits<std::int64_t>::max())
            return it->second;
        return it->second + 1;
    }
    return now;
}

void DataSyncStatusSet::updateStatusSet(const std::string& name, std::int64_t version) {
    m_versions[name] = version;
}

void DataSyncStatusSet::updateStatusSet(const DataSyncStatusSet& other) {
    for (const auto& entry : other.m_versions) {
        auto res = m_versions.insert(entry);
        // A failed insert returns the entry already there, so the larger version is written
        // without a second lookup.
        if (!res.second && entry.second > res.first->second)
            res.first->second = entry.second;
    }
}

DataSyncStatusDeltaList DataSyncStatusSet::getDelta(const DataSyncStatusSet& other) const {
    DataSyncStatusDeltaList delta;
    for (const auto& entry : m_versions) {
        auto it = other.m_versions.find(entry.first);
        // An unknown peer starts at 0, not at the -1 of getVersion.
        if (it == other.m_versions.end())
            delta.emplace_back(entry.first, 0, entry.second);
        else if (it->second < entry.second)
            delta.emplace_back(entry.first, it->second, entry.second);
    }
    return delta;
}

bool DataSyncStatusSet::operator==(const DataSyncStatusSet& other) const {
    return toString() == other.toString();
}

} // namespace DataSync
} // namespace Orvane
