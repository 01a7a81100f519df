// Small helpers of the desktop core tests: translation archives, property
// lists of administrator defaults, a log recorder and listing records.
#pragma once

#include "RecordList.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/DateTime.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>
#include <Poco/Path.h>
#include <Poco/File.h>
#include <Poco/Zip/Compress.h>
#include <Poco/Zip/ZipCommon.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Writes a zip archive holding one "<language>.po" member per entry, each a
// catalogue of msgid/msgstr pairs.
inline void writeCatalogueArchive(const std::string& path,
                                  const std::map<std::string, std::map<std::string, std::string>>& languages) {
    Poco::FileOutputStream out(path);
    Poco::Zip::Compress zip(out, true);
    for (const auto& language : languages) {
        std::ostringstream po;
        for (const auto& entry : language.second)
            po << "msgid \"" << entry.first << "\"\nmsgstr \"" << entry.second << "\"\n\n";
        std::istringstream in(po.str());
        zip.addFile(in, Poco::DateTime(), Poco::Path(language.first + ".po"), Poco::Zip::ZipCommon::CM_DEFLATE);
    }
    zip.close();
}

// Writes the administrator's property list of string defaults where the
// defaults are looked for in that home folder, and returns its path.
inline std::string writeAdminPropertyList(const std::string& home, const std::map<std::string, std::string>& values) {
    const std::string folder = home + "/Library/Preferences";
    Poco::File(folder).createDirectories();
    const std::string path = folder + "/com.cirvault.defaultcfg.plist";
    std::ofstream out(path, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& v : values)
        out << "  <key>" << v.first << "</key>\n  <string>" << v.second << "</string>\n";
    out << "</dict>\n</plist>\n";
    return path;
}

// Records every message of one logger while it exists.
class LogRecorder : public Poco::Channel {
public:
    explicit LogRecorder(const std::string& loggerName) : m_logger(Poco::Logger::get(loggerName)) {
        m_oldChannel = m_logger.getChannel();
        m_oldLevel = m_logger.getLevel();
        m_logger.setChannel(this);
        m_logger.setLevel(Poco::Message::PRIO_TRACE);
        duplicate(); // the logger's reference; the test owns the object
    }
    ~LogRecorder() override { detach(); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;
    void detach() {
        if (m_attached) {
            m_attached = false;
            m_logger.setChannel(m_oldChannel);
            m_logger.setLevel(m_oldLevel);
        }
    }
    void log(const Poco::Message& msg) override {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_lines.push_back(msg.getText());
    }
    std::vector<std::string> lines() {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        return m_lines;
    }
    bool contains(const std::string& part) {
        for (const auto& line : lines()) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    Poco::Logger& m_logger;
    Poco::Channel::Ptr m_oldChannel;
    int m_oldLevel;
    bool m_attached = true;
    Poco::FastMutex m_mutex;
    std::vector<std::string> m_lines;
};

// A listing record holding the values given.
inline Cirvault::RecordMap record(Cirvault::RecordMap::Map values) { return Cirvault::RecordMap(std::move(values)); }
