// The transfer core of the connector: block-wise stream copying with
// cancellation, byte counting and progress texts, the speed text, seeks to
// large file offsets, the progress callbacks and the transfer counters.
#include "CVConnector.h"
#include "ContentSum.h"
#include "ReplyBodyBuf.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace Cirvault {

POCO_IMPLEMENT_EXCEPTION(TransferStalledException, Poco::IOException, "Transfer stalled")

bool cancelRequested(Poco::Event* cancel) {
    return cancel != nullptr && cancel->tryWait(0);
}

namespace {

std::atomic<Poco::Timestamp::TimeDiff> g_stallWindow{CVConnector::DEFAULT_STALL_WINDOW};
std::atomic<Poco::Int64> g_stallMinimum{CVConnector::DEFAULT_STALL_MINIMUM};

// A reply body read straight from the connection: each arrival lands in
// buffer itself. The stream's state ends as a plain read leaves it: eofbit
// and failbit when the body ended short of want, badbit (or the exception,
// when the stream throws on badbit) when the connection or the body's
// framing failed.
std::streamsize readArrivalsDirect(std::istream& in, ReplyBodyBuf& body, char* buffer, std::streamsize want,
                                   TransferStallWatch& watch) {
    std::streamsize filled = 0;
    if (!in.good())
        return 0;
    while (filled < want) {
        std::streamsize n = 0;
        try {
            n = body.readArrival(buffer + filled, want - filled);
        } catch (...) {
            if (in.exceptions() & std::ios::badbit)
                throw;
            in.setstate(std::ios::badbit);
            break;
        }
        if (n <= 0) {
            in.setstate(std::ios::eofbit | std::ios::failbit);
            break;
        }
        filled += n;
        watch.read(n);
    }
    return filled;
}

// Reads up to want bytes into buffer one arrival at a time, so that a slow
// input shows in the stall watch long before a block is full: what the
// stream holds is taken at once, and an empty stream is waited on for its
// next arrival. At the end of the input, when the input failed, and for a
// stream that shows nothing it holds, one read asks for all the rest, so
// that an input ending short is left failed as a plain read leaves it.
std::streamsize readArrivals(std::istream& in, char* buffer, std::streamsize want, TransferStallWatch& watch) {
    if (auto* direct = dynamic_cast<ReplyBodyBuf*>(in.rdbuf()))
        return readArrivalsDirect(in, *direct, buffer, want, watch);
    // A file holds all its bytes at once: one read takes the block (asking
    // what it holds would cost a system call of its own for each block).
    if (dynamic_cast<std::filebuf*>(in.rdbuf()) != nullptr) {
        in.read(buffer, want);
        const std::streamsize n = in.gcount();
        if (n > 0)
            watch.read(n);
        return n;
    }
    std::streamsize filled = 0;
    while (filled < want) {
        std::streamsize held = in.good() ? in.rdbuf()->in_avail() : -1;
        if (held == 0) {
            in.peek();
            held = in.good() ? in.rdbuf()->in_avail() : -1;
        }
        const std::streamsize ask = held > 0 ? std::min(held, want - filled) : want - filled;
        in.read(buffer + filled, ask);
        const std::streamsize n = in.gcount();
        if (n > 0) {
            filled += n;
            watch.read(n);
        }
        if (held <= 0 || n < ask)
            break;
    }
    return filled;
}

} // namespace

// ---- Stalled transfers ----

void CVConnector::setTransferStallLimits(Poco::Timespan window, Poco::Int64 minimumBytes) {
    g_stallWindow = window.totalMicroseconds();
    g_stallMinimum = minimumBytes;
}

TransferStallWatch::TransferStallWatch() : m_window(g_stallWindow.load()), m_minimum(g_stallMinimum.load()) {
    m_clock.start();
}

void TransferStallWatch::hold() {
    m_clock.stop();
}

void TransferStallWatch::resume() {
    m_clock.start();
}

void TransferStallWatch::read(Poco::Int64 n) {
    const Poco::Timestamp::TimeDiff now = m_clock.elapsed();
    m_read.add(now, n, m_minimum);
    check(now);
}

void TransferStallWatch::written(Poco::Int64 n) {
    const Poco::Timestamp::TimeDiff now = m_clock.elapsed();
    m_written.add(now, n, m_minimum);
    check(now);
}

void TransferStallWatch::Side::add(Poco::Timestamp::TimeDiff at, Poco::Int64 n, Poco::Int64 minimum) {
    if (n <= 0)
        return;
    recent.emplace_back(at, n);
    bytes += n;
    // Older arrivals are not needed while the newer ones hold the minimum.
    while (recent.size() > 1 && bytes - recent.front().second >= minimum) {
        bytes -= recent.front().second;
        recent.pop_front();
    }
}

bool TransferStallWatch::Side::movedSince(Poco::Timestamp::TimeDiff since, Poco::Int64 minimum) const {
    // The oldest arrival kept holds the minimum-th newest byte.
    return bytes >= minimum && !recent.empty() && recent.front().first > since;
}

void TransferStallWatch::check(Poco::Timestamp::TimeDiff now) {
    if (m_window <= 0 || m_minimum <= 0 || now < m_window)
        return;
    const Poco::Timestamp::TimeDiff since = now - m_window;
    if (m_read.movedSince(since, m_minimum) || m_written.movedSince(since, m_minimum))
        return;
    std::ostringstream text;
    text << "Transfer stalled: fewer than " << m_minimum << " bytes moved in "
         << static_cast<double>(m_window) / 1000000.0 << " seconds";
    Poco::Logger::get("root").error(text.str());
    throw TransferStalledException();
}

std::string getPrintableSpeedValue(Poco::UInt64 bytes, Poco::UInt64 elapsedMicroseconds) {
    const float seconds = static_cast<float>(elapsedMicroseconds) / 1000000.0f;
    const float count = static_cast<float>(bytes);
    float value = 0.0f;
    const char* unit = nullptr;
    if (bytes > 1073741823ULL) {
        value = count * (1.0f / 1073741824.0f) / seconds;
        unit = " GB/s";
    } else if (bytes > 1048575ULL) {
        value = count * (1.0f / 1048576.0f) / seconds;
        unit = " MB/s";
    } else if (bytes < 1024ULL) {
        value = count / seconds;
        unit = " Bytes/s";
    } else {
        value = count * (1.0f / 1024.0f) / seconds;
        unit = " KB/s";
    }
    std::ostringstream text;
    text << static_cast<double>(value) << unit;
    return text.str();
}

bool copyStream64(std::istream& in, std::ostream& out, Poco::Int64 length, Poco::Event* cancel,
                  std::atomic<Poco::Int64>& counter, CVConnector::DownloadProgressCallback progress, std::string name,
                  TransferStallWatch* stallWatch, ContentSum* sum, Poco::Int64* copied) {
    TransferStallWatch ownStallWatch;
    TransferStallWatch& stall = stallWatch != nullptr ? *stallWatch : ownStallWatch;
    // The length is an unsigned count: -1 (unknown) copies until the input ends.
    const Poco::UInt64 total = static_cast<Poco::UInt64>(length);
    std::unique_ptr<char[]> buffer(new char[COPY_BLOCK_SIZE]);
    Poco::Stopwatch watch;
    watch.start();
    Poco::UInt64 remaining = total;
    Poco::UInt64 lastRemaining = total;
    bool canceled = false;

    while (remaining != 0) {
        const Poco::UInt64 want = std::min<Poco::UInt64>(COPY_BLOCK_SIZE, remaining);
        const std::streamsize n = readArrivals(in, buffer.get(), static_cast<std::streamsize>(want), stall);

        if (cancelRequested(cancel)) {
            canceled = true;
            break;
        }

        if (progress && watch.elapsed() >= Poco::Timespan::SECONDS) {
            const Poco::UInt64 percent = 100 - (remaining * 100 / total);
            const std::string speed =
                getPrintableSpeedValue(lastRemaining - remaining, static_cast<Poco::UInt64>(watch.elapsed()));
            progress(name, std::to_string(percent) + "#SPEED:" + speed);
            watch.restart();
            lastRemaining = remaining;
        }

        if (n > 0) {
            counter.fetch_add(n);
            out.write(buffer.get(), n);
            if (sum != nullptr)
                sum->update(buffer.get(), static_cast<std::size_t>(n));
            remaining -= static_cast<Poco::UInt64>(n);
            if (copied != nullptr)
                *copied += n;
            if (!out.fail())
                stall.written(n);
        }

        if (!in.good() || out.fail() || remaining == 0) {
            remaining = 0;
            break;
        }
    }

    if (progress && watch.elapsed() != 0 && (cancel == nullptr || !cancelRequested(cancel))) {
        progress(name, "100#SPEED:" + getPrintableSpeedValue(lastRemaining - remaining,
                                                              static_cast<Poco::UInt64>(watch.elapsed())));
    }
    return canceled;
}

bool copyStream64(std::istream& in, std::ostream& out, Poco::Int64 length, std::atomic<Poco::Int64>& counter,
                  ContentSum* sum, Poco::Int64* copied) {
    return copyStream64(in, out, length, nullptr, counter, CVConnector::DownloadProgressCallback(), std::string(),
                        nullptr, sum, copied);
}

namespace {

// Positions a stream at an absolute offset in steps a single seek can take.
template <typename Stream, typename Seek>
bool seekLarge(const char* op, Stream* stream, Poco::Int64 offset, Seek seek) {
    try {
        if (stream == nullptr)
            return false;
        stream->clear();
        seek(*stream, 0, std::ios::beg);
        if (stream->fail() || stream->bad())
            return false;
        const Poco::Int64 maxStep = std::numeric_limits<Poco::Int32>::max();
        while (offset != 0) {
            const Poco::Int64 step = offset <= maxStep ? offset : maxStep;
            seek(*stream, step, std::ios::cur);
            offset -= step;
            if (stream->fail() || stream->bad())
                return false;
        }
        return true;
    } catch (const Poco::Exception& e) {
        Poco::Logger::get("root").error(std::string(op) + "Exception " + e.displayText());
    } catch (const std::exception&) {
        Poco::Logger::get("root").error(std::string(op) + "std::exception ");
    }
    return false;
}

} // namespace

bool CVConnectorlargeFileSeekg(Poco::FileInputStream* stream, Poco::Int64 offset) {
    return seekLarge("CVConnectorlargeFileSeekg", stream, offset,
                     [](Poco::FileInputStream& s, Poco::Int64 off, std::ios::seekdir dir) { s.seekg(off, dir); });
}

bool CVConnectorlargeFileSeekgOut(Poco::FileOutputStream* stream, Poco::Int64 offset) {
    return seekLarge("CVConnectorlargeFileSeekgOut", stream, offset,
                     [](Poco::FileOutputStream& s, Poco::Int64 off, std::ios::seekdir dir) { s.seekp(off, dir); });
}

// ---- Progress callbacks, counters and uploads in progress ----

void CVConnector::registerUploadProgressCallbackFunction(UploadProgressCallback callback) {
    m_uploadProgressCallback = std::move(callback);
}

void CVConnector::registerDownloadProgressCallbackFunction(DownloadProgressCallback callback) {
    m_downloadProgressCallback = std::move(callback);
}

void CVConnector::updateUploadProgress(const std::string& text) {
    if (m_uploadProgressCallback)
        m_uploadProgressCallback(text);
}

Poco::Int64 CVConnector::getTotalDownloadedBytes() const {
    return m_totalDownloaded.load();
}

Poco::Int64 CVConnector::getTotalUploadedBytes() const {
    return m_totalUploaded.load();
}

void CVConnector::getCurrentUploadList(std::map<std::string, Poco::Int32>& uploads) {
    uploads.clear();
    Poco::Mutex::ScopedLock lock(m_uploadListLock);
    uploads.insert(m_uploadsInProgress.begin(), m_uploadsInProgress.end());
}

} // namespace Cirvault
