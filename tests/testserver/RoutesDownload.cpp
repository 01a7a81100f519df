// Download routes: files of the on-disk store, whole or by byte range.
//   "/core/downloadfile"           filepath, filename (session; own folder only)
//   "/core/downloadversionedfile"  filepath, filename, fileid: the store file
//                                  "/.versions" + file path + "/" + fileid
//   "/core/getcustomimage"         type: the store file "/.custom/" + type + ".png"
//   "/core/getprofileimage"        (session) the store file "/.profile/" + user + ".png"
#include "RoutesDownload.h"

#include "Routes.h"
#include "SyncModel.h"
#include "TestServer.h"

#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <cctype>
#include <stdexcept>

namespace testsrv {

namespace {

const std::string OCTET_STREAM = "application/octet-stream";

void answerText(Response& response, int status, const std::string& text) {
    response.status = status;
    response.contentType = "text/plain";
    response.body = text;
}

// Refuses empty text and signs, so the number parser sees plain digits only. The cast matters
// because std::isdigit is undefined for negative char values.
bool allDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// Parses "bytes=a-b", "bytes=a-" or "bytes=-n" against a file of size bytes.
// Answers false for a header that is not one such range (then ignored);
// otherwise satisfiable tells whether [first, last] lies in the file.
bool parseRange(const std::string& header, Poco::Int64 size, Poco::Int64& first, Poco::Int64& last,
                bool& satisfiable) {
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string rangeText = Poco::trim(header.substr(prefix.size()));
    const std::size_t dash = rangeText.find('-');
    // A list of several ranges is not supported; answering false makes the caller send the whole
    // file.
    if (dash == std::string::npos || rangeText.find(',') != std::string::npos)
        return false;
    const std::string a = rangeText.substr(0, dash);
    const std::string b = rangeText.substr(dash + 1);
    // The suffix form asks for the last n bytes. For a file of 1000 bytes, "-200" gives 800 to
    // 999, and "-5000" is cut to the whole file, 0 to 999. "-0" is well formed but not
    // satisfiable.
    if (a.empty()) {
        if (!allDigits(b))
            return false;
        const Poco::Int64 n = Poco::NumberParser::parse64(b);
        satisfiable = n > 0 && size > 0;
        first = size - std::min(n, size);
        last = size - 1;
        return true;
    }
    if (!allDigits(a) || (!b.empty() && !allDigits(b)))
        return false;
    first = Poco::NumberParser::parse64(a);
    // An end past the file is pulled back to its last byte: "900-2000" of 1000 bytes becomes 900
    // to 999.
    last = b.empty() ? size - 1 : std::min(Poco::NumberParser::parse64(b), size - 1);
    // Compares the end as sent, not the clamped one. "5-3" is malformed and ignored, while
    // "2000-3000" of 1000 bytes passes here and is then reported as not satisfiable.
    if (!b.empty() && Poco::NumberParser::parse64(b) < first)
        return false;
    satisfiable = first < size;
    return true;
}

// The added "/" keeps "/ab/x" from counting as inside "/a".
bool insideFolder(const std::string& path, const std::string& folder) {
    return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
}

} // namespace

// "/u" with "a.txt" gives "/u/a.txt", and so does "/u/"; "/u/a.txt" with "a.txt" stays as it is. A
// folder named like the file inside it is therefore taken for the file itself.
std::string downloadServerPath(const std::string& filepath, const std::string& filename) {
    const std::size_t slash = filepath.find_last_of('/');
    const std::string last = slash == std::string::npos ? filepath : filepath.substr(slash + 1);
    if (filename.empty() || last == filename)
        return filepath;
    return filepath + (!filepath.empty() && filepath.back() == '/' ? "" : "/") + filename;
}

void serveStoreFile(TestServer& server, const Request& request, Response& response, const std::string& serverPath) {
    std::string local;
    // storePath throws for a path it refuses; that becomes a 403 here instead of leaving the
    // handler as an exception.
    try {
        local = server.storePath(serverPath);
    } catch (const std::invalid_argument&) {
        answerText(response, 403, "Access denied");
        return;
    }
    Poco::File file(local);
    if (!file.exists() || !file.isFile()) {
        answerText(response, 404, "File not found: " + serverPath);
        return;
    }
    const Poco::Int64 size = static_cast<Poco::Int64>(file.getSize());
    response.contentType = OCTET_STREAM;
    response.file = local;

    Poco::Int64 first = 0;
    Poco::Int64 last = 0;
    bool satisfiable = false;
    // A missing or ignored Range header leaves the reply as prepared above, with its status
    // untouched.
    if (!request.hasHeader("Range") || !parseRange(request.header("Range"), size, first, last, satisfiable))
        return; // the whole file
    if (!satisfiable) {
        // The file was already set for the whole-file case, so it is taken back before the 416 is
        // written.
        response.file.clear();
        answerText(response, 416, "");
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    response.status = 206;
    response.fileOffset = first;
    // Both ends are inclusive, hence the 1: bytes 0 to 99 are 100 bytes.
    response.fileLength = last - first + 1;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                       "/" + std::to_string(size));
}

// With requireSession, the path must lie in the user's own folder or in one of the user's sync
// folders. Without it, neither is checked and the path goes straight to serveStoreFile.
Handler downloadFileHandler(bool requireSession) {
    return [requireSession](TestServer& server, const Request& request, Response& response) {
        const std::string path = downloadServerPath(request.param("filepath"), request.param("filename"));
        if (requireSession) {
            if (request.user.empty()) {
                answerText(response, 401, "Unauthorized");
                return;
            }
            if (!insideFolder(path, "/" + request.user) && !syncModel(server)->inSyncFolder(request.user, path)) {
                answerText(response, 403, "Access denied");
                return;
            }
        }
        serveStoreFile(server, request, response, path);
    };
}

void installDownloadRoutes(TestServer& server) {
    server.route("/core/downloadfile", downloadFileHandler(true));

    server.route("/core/downloadversionedfile", [](TestServer& s, const Request& request, Response& response) {
        if (request.user.empty()) {
            answerText(response, 401, "Unauthorized");
            return;
        }
        const std::string path = downloadServerPath(request.param("filepath"), request.param("filename"));
        // Ownership is judged on the live file's path, before the "/.versions" prefix is added;
        // sync folders do not count here. For "/u/a.txt" and fileid 101 the bytes come from
        // "/.versions/u/a.txt/101".
        if (!insideFolder(path, "/" + request.user)) {
            answerText(response, 403, "Access denied");
            return;
        }
        serveStoreFile(s, request, response, "/.versions" + path + "/" + request.param("fileid"));
    });

    server.route("/core/getcustomimage", [](TestServer& s, const Request& request, Response& response) {
        // Needs no session; an image that is not in the store answers 404 through serveStoreFile.
        serveStoreFile(s, request, response, "/.custom/" + request.param("type") + ".png");
    });

    server.route("/core/getprofileimage", [](TestServer& s, const Request& request, Response& response) {
        if (request.user.empty()) {
            answerText(response, 401, "Unauthorized");
            return;
        }
        // The name comes from the session, not from a parameter, so users get only their own
        // picture.
        serveStoreFile(s, request, response, "/.profile/" + request.user + ".png");
    });
}

} // namespace testsrv
