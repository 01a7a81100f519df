// The process log's line format and file. A sync writes about a dozen log
// lines per file it moves, so what each line costs beyond its own text and
// its one write counts: the formatter converts to local time once a second
// instead of once a line, and the file channel keeps the file's size in
// memory instead of asking the file for it (three seeks a line before).
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/FileChannel.h>
#include <Poco/Formatter.h>
#include <Poco/Message.h>
#include <Poco/Types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace Orvane {
namespace Sync {

// The log line: "%m-%d-%y %H:%M:%S:%i [%I] :%q: %t" in local time, the same
// text a Poco::PatternFormatter with that pattern and local times gives
// ("12-14-26 19:57:23:042 [7] :I: text") for a message without control
// characters (below). Local time is the message's time
// moved by the zone's standard offset and the daylight-saving hour in force,
// both taken once for each second of message time; the date and time of day
// are formatted once for each local second.
//
// Each entry is one line. The message text is written as it is unless it
// holds a line break or another control or layout character (CR, LF, the
// Unicode line and paragraph separators, NEL, tabs, the bidirectional
// controls) or bytes that are not UTF-8; such a text is written as a whole
// as Util::escapeControls shows it ("\n", "\r", "\u2028", "\xE9", a
// backslash as "\\"). So no text a message carries, a file name or a
// server reply, can begin a line of the log or pass for an entry of its own.
class LogLineFormatter : public Poco::Formatter {
public:
    void format(const Poco::Message& msg, std::string& text) override;

protected:
    ~LogLineFormatter() override = default;

private:
    // Threads log at once; the cache is shared between them.
    std::mutex m_mutex;
    bool m_cached = false;
    std::int64_t m_utcSecond = 0;   // the second of message time the offset was taken for
    std::int64_t m_offset = 0;      // its local offset in seconds
    std::int64_t m_localSecond = 0; // the local second m_prefix shows
    std::string m_prefix;           // "MM-DD-YY HH:MM:SS:"
};

// The log file. Each line is written at once, text and line break in one
// write to a file opened for appending, so a line is in the file when log()
// returns (nothing is held in memory between lines). The channel takes the
// properties of a Poco::FileChannel (path, rotation, purge age and count),
// checked and kept by one it holds. With a rotation by size (or "never") the
// channel writes the lines itself and counts the file's size: the file
// rotates before the line that finds it at or past the size, as the file
// channel's own rotation does, and the rotation itself (the numbered names,
// the purge) is the held file channel's. Any other rotation (by interval or
// time of day) leaves every line to the held channel. Log files are the
// user's alone (0600), a new file after a rotation included. log() never
// throws: a line that cannot be written (the disk is full, the file system
// fails or is read-only) is dropped, and once lines can be written again
// the next one begins a line of its own.
//
// The log lives in the data folder, whose disk can go (unplugged, unmounted,
// its daemon ended) and come back. The file written is compared with the
// file at its name at most once a second and after a failed write (not at
// every line): while another file or none stands there, the channel makes
// no file, so nothing is written at the empty mount point. Each line of
// that time goes to standard error, one write an entry, and the channel
// opens the file at its name again at most once a second: a file there is
// the log back, and its folder, when it is the very folder the log was
// written in, may have the file made anew.
class LogFileChannel : public Poco::Channel {
public:
    LogFileChannel();

    void setProperty(const std::string& name, const std::string& value) override;
    std::string getProperty(const std::string& name) const override;
    void open() override;
    void close() override;
    void log(const Poco::Message& msg) override;

    // The size of the current file as the channel counts it (0 while closed
    // or when the held channel writes the lines).
    Poco::UInt64 size() const;

    // The size limit of a rotation text as the file channel reads it: true
    // and the number of bytes (0 for "never") for a size or "never", false
    // for an interval, a time of day or any other text.
    static bool sizeRotation(const std::string& rotation, Poco::UInt64& limit);

protected:
    ~LogFileChannel() override;

private:
    // Opens the file at m_path, making it only where no folder was noted
    // yet or in the very folder noted; false when it is not there to open.
    bool openFile();
    // Whether the file open is the one at m_path.
    bool fileAtPath() const;
    // Writes one line to standard error in one write.
    static void lineToStandardError(const std::string& text);
    void closeFile();
    void rotate();
    void writeLine(const std::string& text);

    Poco::AutoPtr<Poco::FileChannel> m_file;
    mutable std::mutex m_mutex;
    std::string m_path;
    bool m_bySize = false;
    Poco::UInt64 m_limit = 0; // 0: never
    int m_fd = -1;
    Poco::UInt64 m_size = 0;
    std::string m_line;
    // A line could not be written: the file is closed until its last line
    // is whole again.
    bool m_failed = false;
    // The folder the file was opened in last (device and inode).
    bool m_folderKnown = false;
    std::uint64_t m_folderDevice = 0;
    std::uint64_t m_folderInode = 0;
    // When the file was compared with its name, or looked for, last; and
    // whether it is away (its lines going to standard error).
    std::chrono::steady_clock::time_point m_lookedAt;
    bool m_away = false;
};

// Takes group and other permissions off a log file (a regular file only).
void makeLogFilePrivate(const std::string& path);

} // namespace Sync
} // namespace Orvane
