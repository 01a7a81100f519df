// Upload throughput over loopback: uploadFile (one request) and
// chunkedUploadFile (20 MiB slices) side by side with `curl -F` posting the
// same file to the same upload endpoint of the test server, whole and in the
// same slices (one request each, on one connection), which runs as a
// program of its own so that this process holds only the client. The three
// take turns in each round; prints the median rates in MB/s, their ratios to
// curl, and the most heap the client held during an upload above what it
// held before, for a small and a large file (flat in the file size when the
// file is streamed).
//
//   bench_upload [--benchmark_...]     BENCH_UPLOAD_MB sets the large size (1024)
#include "HeapCounter.h"

#include "CVConnector.h"
#include "CVDefs.h"
#include "TempDir.h"

#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const long kSlice = 20L * 1024 * 1024;

// The test server program with one account and a signed-in session.
class ServerProcess {
public:
    ServerProcess() : m_data("bench_upload") {
        Poco::Process::Args args{"--data", m_data.path() + "/server", "--account", "alice:secret"};
        Poco::Pipe out;
        m_handle = std::make_unique<Poco::ProcessHandle>(
            Poco::Process::launch(TESTSERVER_PROGRAM, args, nullptr, &out, nullptr));
        Poco::PipeInputStream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.compare(0, 13, "listening on ") == 0) {
                m_url = line.substr(13);
                break;
            }
        }
        if (m_url.empty())
            throw std::runtime_error("the test server did not start");
        signIn();
    }
    ~ServerProcess() {
        Poco::Process::requestTermination(m_handle->id());
        m_handle->wait();
    }

    const std::string& url() const { return m_url; }
    const std::string& session() const { return m_session; }
    std::string localDir() const { return m_data.path(); }
    std::string storeFile(const std::string& name) const { return m_data.path() + "/server/store/alice/" + name; }

private:
    void signIn() {
        Poco::URI uri(m_url);
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/core/loginguest",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTMLForm form;
        form.add("userid", "alice");
        form.add("password", "secret");
        form.prepareSubmit(request);
        form.write(session.sendRequest(request));
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        std::string body;
        Poco::StreamCopier::copyToString(in, body);
        std::vector<Poco::Net::HTTPCookie> cookies;
        response.getCookies(cookies);
        for (const auto& cookie : cookies) {
            if (cookie.getName() == "orvane-session")
                m_session = cookie.getValue();
        }
        if (m_session.empty())
            throw std::runtime_error("sign-in to the test server failed");
    }

    testsrv::TempDir m_data;
    std::unique_ptr<Poco::ProcessHandle> m_handle;
    std::string m_url;
    std::string m_session;
};

ServerProcess* gServer = nullptr;
std::map<long, std::string> gFiles; // size in MiB -> local file
std::vector<std::string> gSummary;

std::string fileOf(long mib) {
    auto it = gFiles.find(mib);
    if (it != gFiles.end())
        return it->second;
    const std::string path = gServer->localDir() + "/source-" + std::to_string(mib) + ".bin";
    std::vector<char> block(1024 * 1024);
    std::mt19937_64 gen(42);
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        const std::uint64_t v = gen();
        std::memcpy(&block[i], &v, 8);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (long i = 0; i < mib; ++i) {
        std::memcpy(block.data(), &i, sizeof i); // no two blocks alike
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!out)
        throw std::runtime_error("cannot write " + path);
    gFiles[mib] = path;
    return path;
}

std::unique_ptr<Cirvault::CVConnector> connector() {
    return std::make_unique<Cirvault::CVConnector>(
        RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, gServer->url()}})}, false, "bench",
        std::vector<Poco::Net::HTTPCookie>{Poco::Net::HTTPCookie("orvane-session", gServer->session())});
}

bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 20), by(1 << 20);
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(x.gcount())) != 0)
            return false;
    }
    return !x && !y;
}

enum class Kind { Single, Sliced, Curl, CurlSliced };

bool curlUpload(const std::string& path, long long size, std::string& error) {
    const std::string reply = gServer->localDir() + "/curl-reply.txt";
    const std::string command = "curl -s -o '" + reply + "' -w '%{http_code}' -b 'orvane-session=" +
                                gServer->session() + "' -F 'filedata=@" + path +
                                ";type=application/octet-stream' '" + gServer->url() +
                                "/upload?appname=sync&path=%2Falice&expandzip=0&date=2024-03-05%2014%3A07%3A09"
                                "&overwrite=1&filesize=" + std::to_string(size) + "&complete=1'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        error = "cannot start curl";
        return false;
    }
    char status[16] = {0};
    const std::size_t n = std::fread(status, 1, sizeof status - 1, pipe);
    status[n] = '\0';
    ::pclose(pipe);
    std::ifstream in(reply);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (std::string(status) != "200" || body.find("Succeeded") == std::string::npos) {
        error = std::string("curl: HTTP ") + status + " " + body;
        return false;
    }
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One round per iteration: the single upload, the sliced upload and curl,
// one after the other, so that all three meet the same machine load.
// The same slices as files of their own, for curl (which cannot post a byte
// range of a file).
std::vector<std::string> slicesOf(const std::string& path, long long size) {
    std::vector<std::string> slices;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(static_cast<std::size_t>(kSlice));
    for (long long offset = 0; offset < size; offset += kSlice) {
        const std::string slice = path + ".slice" + std::to_string(slices.size());
        in.read(block.data(), static_cast<std::streamsize>(std::min<long long>(kSlice, size - offset)));
        std::ofstream out(slice, std::ios::binary | std::ios::trunc);
        out.write(block.data(), in.gcount());
        slices.push_back(slice);
    }
    return slices;
}

// curl posting the slices one after the other on one connection (--next),
// with the query fields of a sliced upload.
bool curlSlicedUpload(const std::string& path, const std::vector<std::string>& slices, long long size,
                      std::string& error) {
    const std::string name = Poco::Path(path).getFileName();
    std::string command = "curl -s";
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const long long offset = static_cast<long long>(i) * kSlice;
        const bool last = i + 1 == slices.size();
        if (i > 0)
            command += " --next";
        command += " -o /dev/null -w '%{http_code} ' -b 'orvane-session=" + gServer->session() + "' -F 'filedata=@" +
                   slices[i] + ";filename=" + name + ";type=application/octet-stream' '" + gServer->url() +
                   "/upload?appname=sync&path=%2Falice&expandzip=0&offset=" + std::to_string(offset) +
                   "&complete=" + (last ? "1" : "0") + "&date=2024-03-05%2014%3A07%3A09&overwrite=1&filesize=" +
                   std::to_string(size) + "'";
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        error = "cannot start curl";
        return false;
    }
    std::string statuses;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        statuses.append(buffer, n);
    ::pclose(pipe);
    std::string expected;
    for (std::size_t i = 0; i < slices.size(); ++i)
        expected += "200 ";
    const std::string stored = gServer->storeFile(name);
    if (statuses != expected || !Poco::File(stored).exists() ||
        static_cast<long long>(Poco::File(stored).getSize()) != size) {
        error = "curl slices: " + statuses;
        return false;
    }
    return true;
}

void BM_UploadRounds(benchmark::State& state) {
    const long mib = static_cast<long>(state.range(0));
    const std::string path = fileOf(mib);
    const long long size = static_cast<long long>(mib) * 1024 * 1024;
    const std::string stored = gServer->storeFile(Poco::Path(path).getFileName());
    const std::vector<std::string> slices = slicesOf(path, size);
    auto client = connector();
    std::map<Kind, std::vector<double>> rates;
    std::map<Kind, long long> peakHeld;
    bool checked = false;
    for (auto _ : state) {
        double roundSeconds = 0;
        for (Kind kind : {Kind::Single, Kind::Sliced, Kind::Curl, Kind::CurlSliced}) {
            if (Poco::File(stored).exists())
                Poco::File(stored).remove();
            std::string error;
            Poco::Event cancel;
            const long long before = heapcount::current();
            heapcount::resetPeak();
            const auto start = std::chrono::steady_clock::now();
            bool ok = false;
            switch (kind) {
            case Kind::Single: ok = client->uploadFile("/alice", path, error, "sync", -1, ""); break;
            case Kind::Sliced:
                ok = client->chunkedUploadFile("/alice", path, error, cancel, "sync", kSlice, "", "");
                break;
            case Kind::Curl: ok = curlUpload(path, size, error); break;
            case Kind::CurlSliced: ok = curlSlicedUpload(path, slices, size, error); break;
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            peakHeld[kind] = std::max(peakHeld[kind], heapcount::peak() - before);
            if (!ok) {
                state.SkipWithError(error.c_str());
                return;
            }
            roundSeconds += seconds;
            rates[kind].push_back(static_cast<double>(size) / 1e6 / seconds);
            if (!checked && kind == Kind::Sliced) {
                if (!sameFiles(path, stored)) {
                    state.SkipWithError("the stored file differs from the source");
                    return;
                }
                checked = true;
            }
        }
        state.SetIterationTime(roundSeconds);
    }
    const double single = median(rates[Kind::Single]);
    const double sliced = median(rates[Kind::Sliced]);
    const double curl = median(rates[Kind::Curl]);
    const double curlSliced = median(rates[Kind::CurlSliced]);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    state.counters["single_MBps"] = single;
    state.counters["sliced_MBps"] = sliced;
    state.counters["curl_MBps"] = curl;
    state.counters["curl_sliced_MBps"] = curlSliced;
    state.counters["single_per_curl"] = ratio(single, curl);
    state.counters["sliced_per_curl"] = ratio(sliced, curl);
    state.counters["sliced_per_curl_sliced"] = ratio(sliced, curlSliced);
    state.counters["single_peak_heap_KB"] = static_cast<double>(peakHeld[Kind::Single]) / 1e3;
    state.counters["sliced_peak_heap_KB"] = static_cast<double>(peakHeld[Kind::Sliced]) / 1e3;
    char line[512];
    std::snprintf(line, sizeof line,
                  "%ld MiB, median of %zu rounds: single %.0f MB/s, sliced %.0f MB/s, curl -F %.0f MB/s, curl -F in the "
                  "same slices %.0f MB/s; single/curl %.2f, sliced/curl %.2f, sliced/curl-sliced %.2f; client peak "
                  "heap single %lld KiB, sliced %lld KiB",
                  mib, rates[Kind::Curl].size(), single, sliced, curl, curlSliced, ratio(single, curl),
                  ratio(sliced, curl), ratio(sliced, curlSliced), peakHeld[Kind::Single] / 1024,
                  peakHeld[Kind::Sliced] / 1024);
    gSummary.push_back(line);
    for (const auto& slice : slices)
        Poco::File(slice).remove();
    if (Poco::File(stored).exists())
        Poco::File(stored).remove();
}

long largeMiB() {
    const char* env = std::getenv("BENCH_UPLOAD_MB");
    const long mib = env ? std::atol(env) : 1024;
    return mib > 0 ? mib : 1024;
}

} // namespace

int main(int argc, char** argv) {
    ServerProcess server;
    gServer = &server;
    benchmark::RegisterBenchmark("upload_single_sliced_curl", BM_UploadRounds)
        ->Arg(64)
        ->Arg(largeMiB())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    for (const auto& line : gSummary)
        std::printf("%s\n", line.c_str());
    for (auto& file : gFiles)
        Poco::File(file.second).remove();
    return 0;
}
