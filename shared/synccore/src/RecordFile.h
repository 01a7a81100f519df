// Reading the bytes of a record file (a settings or information file kept in
// a row's XML form) without ever waiting on it. Such files are read at start
// from places the user controls, so whatever stands there must not make the
// program hang: a pipe opened for reading waits for a writer, a device or a
// socket may wait too. Only regular files are read.
#pragma once

#include <string>

namespace Orvane {
namespace Data {

enum class RecordFileRead {
    Read,       // the whole file is in text
    Missing,    // nothing at the path (or a link to nothing)
    NotRegular, // a folder, pipe, socket or device: never opened for reading
    Failed      // it could not be opened or read to its end
};

// What stands at path when it is not a regular file, as a phrase for a
// message: "a folder", "a pipe", "a socket" or "a device"; empty for a
// regular file (links followed) and when nothing is there.
std::string nonRegularFileKind(const std::string& path);

// Reads the whole regular file at path (links followed) into text. Anything
// else is refused before it is opened; the file is opened without waiting
// and checked again once open, so that one replaced by a pipe in between is
// refused too. problem tells why for NotRegular (the kind, as
// nonRegularFileKind gives it) and Failed (the system's reason); it is empty
// otherwise.
RecordFileRead readRecordFileText(const std::string& path, std::string& text, std::string& problem);

} // namespace Data
} // namespace Orvane
