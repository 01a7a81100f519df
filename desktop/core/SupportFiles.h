// The files the Help page hands to the user: a copy of the current log and
// the configuration document. Neither reports success unless the file is
// really there: the log copy checks every write, and the configuration is
// written beside the target first and moved onto it only once it exists, so
// that a failed export never replaces or truncates a file the user had.
#pragma once

#include <Poco/LocalDateTime.h>

#include <functional>
#include <string>

namespace Orvane {
namespace Sync {

// The file name proposed for a log copy: "Exported_synclient_", the local
// time "%Y-%m-%d-%H-%M-%S", ".log".
std::string exportedLogFileName(const Poco::LocalDateTime& now);

// The file name proposed for a configuration export.
extern const char* const CONFIG_EXPORT_FILE_NAME;

enum class LogCopyResult { Copied, NoLog, Failed };

// Copies the log file source to target, replacing a file there. NoLog when
// source does not exist; Failed, with the reason in error, when the copy
// could not be read or written completely (a partial target is removed).
LogCopyResult copyLogFile(const std::string& source, const std::string& target, std::string& error);

// Runs write with a new path beside target, then moves what it wrote onto
// target. False with the reason in error when write left no file with
// content there or the move failed; target is then as it was.
bool writeFileVia(const std::string& target, const std::function<void(const std::string&)>& write,
                  std::string& error);

} // namespace Sync
} // namespace Orvane
