// The upload route: POST /upload?appname=&path=FOLDER&...&filesize=N with a
// multipart/form-data body holding one file part. The body is streamed to
// disk, never held in memory.
//
// Without "offset" the request carries the whole file. With "offset" it
// carries one slice: offset 0 starts the file afresh, every later slice must
// start where the previous one ended, and "complete=1" marks the last one.
// The file enters the store (FOLDER/filename) only once all "filesize" bytes
// have arrived intact; until then it is kept under dataDir()/uploads. "date"
// ("%Y-%m-%d %H:%M:%S", UTC) becomes the file's modification time.
//
// Replies are plain text: "OK" for an accepted slice, "Succeeded" for a
// finished file; a refusal has an error status and a text starting with
// "Failed:" that names neither success word.
#include "Routes.h"
#include "TestServer.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>
#include <Poco/File.h>
#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/SHA2Engine.h>
#include <Poco/String.h>

#include <fstream>
#include <istream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsrv {

namespace {

const std::size_t BLOCK = 256 * 1024;
const std::size_t MAX_PART_HEAD = 16 * 1024;

struct UploadState {
    std::mutex mutex;
    std::set<std::string> busy; // partial files a request is writing
};

struct Refusal : std::runtime_error {
    Refusal(int status, const std::string& text) : std::runtime_error(text), status(status) {}
    int status;
};

// The boundary of a multipart/form-data Content-Type, "" when there is none.
std::string boundaryOf(const std::string& contentType) {
    if (Poco::icompare(contentType.substr(0, 19), "multipart/form-data") != 0)
        return std::string();
    const std::size_t at = contentType.find("boundary=");
    if (at == std::string::npos)
        return std::string();
    std::string boundary = contentType.substr(at + 9);
    const std::size_t semicolon = boundary.find(';');
    if (semicolon != std::string::npos)
        boundary.erase(semicolon);
    boundary = Poco::trim(boundary);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    return boundary;
}

// Reads the part head (up to and including the empty line) and answers the
// file name of the "filedata" part.
std::string readPartHead(std::istream& body, const std::string& boundary) {
    std::string head;
    char c;
    while (head.size() < MAX_PART_HEAD && body.get(c)) {
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0)
            break;
    }
    if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)
        throw Refusal(400, "Failed: malformed upload body");
    if (head.compare(0, boundary.size() + 4, "--" + boundary + "\r\n") != 0)
        throw Refusal(400, "Failed: upload body does not start with its boundary");

    std::string disposition;
    std::size_t start = boundary.size() + 4;
    while (start < head.size()) {
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end - start);
        if (Poco::icompare(line.substr(0, 20), "Content-Disposition:") == 0)
            disposition = line;
        start = end + 2;
    }
    if (disposition.find("name=\"filedata\"") == std::string::npos)
        throw Refusal(400, "Failed: upload has no filedata part");
    const std::string key = "filename=\"";
    const std::size_t at = disposition.find(key);
    const std::size_t close = at == std::string::npos ? at : disposition.find('"', at + key.size());
    if (close == std::string::npos || close != disposition.size() - 1)
        throw Refusal(400, "Failed: upload file name is malformed");
    const std::string name = disposition.substr(at + key.size(), close - at - key.size());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos)
        throw Refusal(400, "Failed: invalid file name");
    return name;
}

// Copies the part's content from body to out, up to the closing delimiter,
// which must end the body. Answers the number of content bytes.
long long copyPartContent(std::istream& body, std::ostream& out, const std::string& boundary) {
    const std::string delimiter = "\r\n--" + boundary;
    const std::size_t keep = delimiter.size() + 4; // "--\r\n" after it
    std::vector<char> block(BLOCK);
    std::string pending;
    long long written = 0;
    while (body) {
        body.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::size_t n = static_cast<std::size_t>(body.gcount());
        if (n == 0)
            break;
        pending.append(block.data(), n);
        if (pending.size() > keep) {
            const std::size_t flush = pending.size() - keep;
            out.write(pending.data(), static_cast<std::streamsize>(flush));
            written += static_cast<long long>(flush);
            pending.erase(0, flush);
        }
    }
    const std::size_t at = pending.rfind(delimiter);
    if (at == std::string::npos)
        throw Refusal(400, "Failed: upload body is incomplete");
    const std::string rest = pending.substr(at + delimiter.size());
    if (rest != "--\r\n" && rest != "--")
        throw Refusal(400, "Failed: upload body does not end with its closing boundary");
    out.write(pending.data(), static_cast<std::streamsize>(at));
    written += static_cast<long long>(at);
    out.flush();
    if (!out)
        throw Refusal(500, "Failed: cannot write the uploaded file");
    return written;
}

long long numberParam(const Request& request, const std::string& name) {
    Poco::Int64 value = 0;
    if (!Poco::NumberParser::tryParse64(request.param(name), value) || value < 0)
        throw Refusal(400, "Failed: bad " + name + " parameter");
    return value;
}

// The name of the partial file of an upload: a digest of the account and
// the target, so that every slice of one file finds it again and its length
// stays the same however long the file's name and folder are (a name of 255
// bytes is a valid target but would be too long to name the partial file).
std::string partialNameOf(const std::string& user, const std::string& target) {
    Poco::SHA2Engine digest(Poco::SHA2Engine::SHA_256);
    digest.update(user + "\n" + target);
    return Poco::DigestEngine::digestToHex(digest.digest());
}

void setModified(const std::string& path, const std::string& date) {
    if (date.empty())
        return;
    Poco::DateTime when;
    int tzd = 0;
    if (!Poco::DateTimeParser::tryParse("%Y-%m-%d %H:%M:%S", date, when, tzd))
        throw Refusal(400, "Failed: bad date parameter");
    Poco::File(path).setLastModified(when.timestamp());
}

void handleUpload(TestServer& server, UploadState& state, const Request& request, std::istream& body,
                  Response& response) {
    if (request.method != "POST")
        throw Refusal(405, "Failed: uploads are POST requests");
    if (request.user.empty())
        throw Refusal(401, "Invalid Credentials");
    const std::string boundary = boundaryOf(request.header("Content-Type"));
    if (boundary.empty())
        throw Refusal(400, "Failed: upload is not multipart/form-data");

    const std::string folder = request.param("path");
    std::string localFolder;
    try {
        localFolder = server.storePath(folder);
    } catch (const std::invalid_argument&) {
        throw Refusal(400, "Failed: invalid folder");
    }
    Poco::File folderFile(localFolder);
    if (!folderFile.exists() || !folderFile.isDirectory())
        throw Refusal(404, "Failed: folder not found");

    const long long fileSize = numberParam(request, "filesize");
    const bool sliced = request.hasParam("offset");
    const long long offset = sliced ? numberParam(request, "offset") : 0;
    const bool complete = request.param("complete") == "1";

    const std::string name = readPartHead(body, boundary);
    const std::string target = localFolder + "/" + name;
    if (request.param("overwrite") != "1" && Poco::File(target).exists())
        throw Refusal(409, "Failed: file exists");

    const std::string uploads = server.dataDir() + "/uploads";
    Poco::File(uploads).createDirectories();
    const std::string partial = uploads + "/" + partialNameOf(request.user, target);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.busy.insert(partial).second)
            throw Refusal(409, "Failed: another request is writing this file");
    }
    struct Release {
        UploadState& state;
        std::string partial;
        ~Release() {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.busy.erase(partial);
        }
    } release{state, partial};

    Poco::File partialFile(partial);
    const long long have = offset == 0 || !partialFile.exists() ? 0 : static_cast<long long>(partialFile.getSize());
    if (offset != have)
        throw Refusal(409, "Failed: slice at " + Poco::NumberFormatter::format(offset) + " but " +
                               Poco::NumberFormatter::format(have) + " bytes have arrived");

    long long received = 0;
    {
        std::fstream out;
        if (offset == 0)
            out.open(partial, std::ios::out | std::ios::binary | std::ios::trunc);
        else
            out.open(partial, std::ios::in | std::ios::out | std::ios::binary);
        if (!out)
            throw Refusal(500, "Failed: cannot open the partial file");
        out.seekp(offset);
        try {
            received = copyPartContent(body, out, boundary);
        } catch (const Refusal&) {
            out.close();
            // Forget the broken slice: the next one must resend it.
            if (offset == 0)
                partialFile.remove();
            else
                partialFile.setSize(static_cast<Poco::UInt64>(offset));
            throw;
        }
    }

    const long long total = offset + received;
    if (total > fileSize || (!sliced && total != fileSize) || (complete && total != fileSize)) {
        partialFile.remove();
        throw Refusal(400, "Failed: " + Poco::NumberFormatter::format(total) + " bytes arrived for a file of " +
                               Poco::NumberFormatter::format(fileSize));
    }
    if (sliced && !complete) {
        response.body = "OK";
        return;
    }
    setModified(partial, request.param("date"));
    partialFile.renameTo(target);
    response.body = "Succeeded";
}

} // namespace

void installUploadRoutes(TestServer& server) {
    auto state = std::make_shared<UploadState>();
    server.routeStream("/upload", [state](TestServer& s, const Request& request, std::istream& body, Response& response) {
        response.contentType = "text/plain";
        try {
            handleUpload(s, *state, request, body, response);
        } catch (const Refusal& refusal) {
            response.status = refusal.status;
            response.body = refusal.what();
        }
    });
}

} // namespace testsrv
