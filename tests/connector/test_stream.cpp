// Block copying with cancellation, counters and progress texts; the speed
// text; seeks to large offsets; the connector's progress callbacks.
#include "CVConnector.h"
#include "ConnectorHelpers.h"
#include "ReplyBodyBuf.h"
#include "TempDir.h"

#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using Cirvault::copyStream64;
using Cirvault::getPrintableSpeedValue;

namespace {

using Report = std::pair<std::string, std::string>;

struct Reports {
    std::vector<Report> list;
    Cirvault::CVConnector::DownloadProgressCallback callback() {
        return [this](const std::string& name, const std::string& text) { list.emplace_back(name, text); };
    }
    std::size_t closing() const {
        std::size_t n = 0;
        for (const auto& r : list)
            n += r.second.rfind("100#SPEED:", 0) == 0 ? 1 : 0;
        return n;
    }
};

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

// An input that records the size of every read asked of it and can sleep
// before each one (a slow network) or hold a read until the test lets it go.
class RecordingBuf : public std::streambuf {
public:
    explicit RecordingBuf(std::string data, std::chrono::milliseconds pause = std::chrono::milliseconds(0))
        : m_data(std::move(data)), m_pause(pause) {}
    std::vector<std::streamsize> reads;
    // Called before each read with the number of reads before it.
    std::function<void(std::size_t)> beforeRead;

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        if (beforeRead)
            beforeRead(reads.size());
        reads.push_back(n);
        if (m_pause.count() > 0)
            std::this_thread::sleep_for(m_pause);
        const std::streamsize left = static_cast<std::streamsize>(m_data.size() - m_pos);
        const std::streamsize take = std::min(n, left);
        m_data.copy(s, static_cast<std::size_t>(take), m_pos);
        m_pos += static_cast<std::size_t>(take);
        return take;
    }
    int_type underflow() override {
        return m_pos < m_data.size() ? traits_type::to_int_type(m_data[m_pos]) : traits_type::eof();
    }

private:
    std::string m_data;
    std::size_t m_pos = 0;
    std::chrono::milliseconds m_pause;
};

// A reply body as the connection would give it: arrivals of at most a set
// size; it records how much each receive was asked for, and can fail (as a
// reset connection or broken framing does) once a number of bytes arrived.
class ArrivingBody : public Cirvault::ReplyBodyBuf {
public:
    ArrivingBody(std::string data, std::streamsize arrival, std::size_t failAt = std::string::npos)
        : m_data(std::move(data)), m_arrival(arrival), m_failAt(failAt) {}
    std::vector<std::streamsize> asked;

protected:
    std::streamsize fill(char* into, std::streamsize length) override {
        asked.push_back(length);
        if (m_pos == m_failAt)
            throw std::runtime_error("connection reset");
        const std::size_t end = std::min({m_data.size(), m_failAt, m_pos + static_cast<std::size_t>(std::min(length, m_arrival))});
        m_data.copy(into, end - m_pos, m_pos);
        const std::streamsize n = static_cast<std::streamsize>(end - m_pos);
        m_pos = end;
        return n;
    }

private:
    std::string m_data;
    std::streamsize m_arrival;
    std::size_t m_failAt;
    std::size_t m_pos = 0;
};

// An output whose writes fail after a number of bytes.
class FailingBuf : public std::streambuf {
public:
    explicit FailingBuf(std::size_t capacity) : m_capacity(capacity) {}
    std::size_t written = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), m_capacity - written);
        written += take;
        return static_cast<std::streamsize>(take);
    }
    int_type overflow(int_type) override { return traits_type::eof(); }

private:
    std::size_t m_capacity;
};

// An input that hands out a few bytes at a time with a pause before each
// piece, as a connection that drips does.
class DripBuf : public std::streambuf {
public:
    DripBuf(std::string data, std::size_t piece, std::chrono::milliseconds pause)
        : m_data(std::move(data)), m_piece(piece), m_pause(pause) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        if (m_pos >= m_data.size())
            return traits_type::eof();
        std::this_thread::sleep_for(m_pause);
        const std::size_t n = std::min(m_piece, m_data.size() - m_pos);
        char* start = &m_data[m_pos];
        m_pos += n;
        setg(start, start, start + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string m_data;
    std::size_t m_piece;
    std::size_t m_pos = 0;
    std::chrono::milliseconds m_pause;
};

} // namespace

TEST(SpeedText, FollowsTheUnitTable) {
    struct Case {
        Poco::UInt64 bytes;
        Poco::UInt64 micros;
        const char* text;
    };
    const Case cases[] = {
        {1023, 1000000, "1023 Bytes/s"},
        {1024, 1000000, "1 KB/s"},
        {1048575, 1000000, "1024 KB/s"},
        {1048576, 1000000, "1 MB/s"},
        {1073741823, 1000000, "1024 MB/s"},
        {1073741824, 1000000, "1 GB/s"},
        {1234567, 1000000, "1.17737 MB/s"},
        {0, 1000000, "0 Bytes/s"},
        {0, 37, "0 Bytes/s"},
        {2000000, 100000000, "0.0190735 MB/s"},
        {262144, 1000000, "256 KB/s"},
        {250, 1000000, "250 Bytes/s"},
        {1572864, 1000000, "1.5 MB/s"},
        // The unit follows the byte count, not the rate.
        {2048, 4000000, "0.5 KB/s"},
        {1024, 0, "inf KB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, getPrintableSpeedValue(c.bytes, c.micros)) << c.bytes << " bytes in " << c.micros << " us";
}

TEST(CopyStream, CopiesInBlocksCountsAndReportsOnce) {
    const std::string data = pattern(600000);
    RecordingBuf buf(data);
    std::istream in(&buf);
    std::ostringstream out;
    std::atomic<Poco::Int64> counter{5};
    Reports reports;
    EXPECT_FALSE(copyStream64(in, out, 600000, nullptr, counter, reports.callback(), "f.bin"));
    EXPECT_EQ(data, out.str());
    EXPECT_EQ(600005, counter.load());
    EXPECT_EQ((std::vector<std::streamsize>{262144, 262144, 75712}), buf.reads);
    ASSERT_EQ(1u, reports.list.size());
    EXPECT_EQ("f.bin", reports.list[0].first);
    EXPECT_EQ(0u, reports.list[0].second.rfind("100#SPEED:", 0)) << reports.list[0].second;
}

// A reply body read from the connection goes straight into the copy's
// block: every receive is asked for the rest of the block (never a small
// buffer's worth), and the stream ends in the state a plain read leaves.
TEST(CopyStream, ReplyBodyArrivalsLandStraightInTheBlock) {
    const std::streamsize block = static_cast<std::streamsize>(Cirvault::COPY_BLOCK_SIZE);
    struct Case {
        const char* what;
        std::size_t bodySize;
        std::size_t failAt; // npos: no failure
        Poco::Int64 length; // asked of the copy
        std::size_t copied;
        bool bad;  // the read failed
        bool fail; // the body ended short (or failed)
    };
    const std::size_t npos = std::string::npos;
    const Case cases[] = {
        {"whole body of known length", 700000, npos, 700000, 700000, false, false},
        {"length unknown: to the end", 700000, npos, -1, 700000, false, true},
        {"body ends short of the length", 300000, npos, 700000, 300000, false, true},
        {"connection fails inside the body", 700000, 400000, 700000, 400000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = pattern(c.bodySize);
        ArrivingBody body(data, 100000, c.failAt);
        std::istream in(&body);
        std::ostringstream out;
        std::atomic<Poco::Int64> counter{0};
        Poco::Int64 copied = 0;
        EXPECT_FALSE(copyStream64(in, out, c.length, nullptr, counter, nullptr, "", nullptr, nullptr, &copied));
        EXPECT_EQ(data.substr(0, c.copied), out.str());
        EXPECT_EQ(static_cast<Poco::Int64>(c.copied), counter.load());
        EXPECT_EQ(static_cast<Poco::Int64>(c.copied), copied);
        EXPECT_EQ(c.bad, in.bad());
        EXPECT_EQ(c.fail, in.fail());
        // Each receive asks for what the block still lacks.
        ASSERT_FALSE(body.asked.empty());
        std::streamsize left = c.length < 0 ? block : std::min<std::streamsize>(block, c.length);
        std::streamsize done = 0;
        for (std::size_t i = 0; i < body.asked.size(); ++i) {
            EXPECT_EQ(left, body.asked[i]) << "receive " << i;
            const std::streamsize got = std::min<std::streamsize>(
                {left, 100000, static_cast<std::streamsize>(std::min(c.bodySize, c.failAt)) - done});
            done += got;
            left -= got;
            if (left == 0) {
                const std::streamsize rest =
                    c.length < 0 ? block : std::min<std::streamsize>(block, c.length - done);
                left = rest;
            }
        }
    }
}

// A file buffer that counts how often it is asked what it holds.
class CountingFileBuf : public std::filebuf {
public:
    int asked = 0;

protected:
    std::streamsize showmanyc() override {
        ++asked;
        return std::filebuf::showmanyc();
    }
};

// A file is read a block at a time without asking what it holds (a system
// call of its own per block); copied counts the bytes as the file gave them,
// across copies, and a file ending short is left failed as a plain read
// leaves it.
TEST(CopyStream, AFileIsReadInWholeBlocksAndItsBytesCounted) {
    testsrv::TempDir dir("copyfile");
    const std::string data = pattern(600000);
    const std::string path = dir.path() + "/f.bin";
    {
        Poco::FileOutputStream file(path);
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    struct Case {
        const char* what;
        Poco::Int64 start;  // where the copy begins in the file
        Poco::Int64 length; // asked of the copy
        std::size_t copied;
        bool fail;
    };
    const Case cases[] = {
        {"the whole file", 0, 600000, 600000, false},
        {"part of the file", 0, 300000, 300000, false},
        {"from an offset to the end", 250000, 350000, 350000, false},
        {"the file ends short", 100000, 700000, 500000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingFileBuf buf;
        ASSERT_NE(nullptr, buf.open(path, std::ios::in | std::ios::binary));
        std::istream in(&buf);
        in.seekg(c.start);
        std::ostringstream out;
        std::atomic<Poco::Int64> counter{0};
        Poco::Int64 copied = 7; // the copy adds to what is there
        EXPECT_FALSE(copyStream64(in, out, c.length, counter, nullptr, &copied));
        EXPECT_EQ(data.substr(static_cast<std::size_t>(c.start), c.copied), out.str());
        EXPECT_EQ(7 + static_cast<Poco::Int64>(c.copied), copied);
        EXPECT_EQ(static_cast<Poco::Int64>(c.copied), counter.load());
        EXPECT_EQ(c.fail, in.fail());
        EXPECT_EQ(0, buf.asked);
    }
}

TEST(CopyStream, ShortFormCopiesWithoutReports) {
    const std::string data = pattern(300000);
    std::istringstream in(data);
    std::ostringstream out;
    std::atomic<Poco::Int64> counter{0};
    EXPECT_FALSE(copyStream64(in, out, 300000, counter));
    EXPECT_EQ(data, out.str());
    EXPECT_EQ(300000, counter.load());
}

TEST(CopyStream, CancelBeforeTheFirstBlock) {
    const std::string data = pattern(600000);
    // A manual-reset event stays set: nothing is written, no closing report.
    {
        std::istringstream in(data);
        std::ostringstream out;
        std::atomic<Poco::Int64> counter{0};
        Poco::Event cancel(Poco::Event::EVENT_MANUALRESET);
        cancel.set();
        Reports reports;
        EXPECT_TRUE(copyStream64(in, out, 600000, &cancel, counter, reports.callback(), "n"));
        EXPECT_TRUE(out.str().empty());
        EXPECT_EQ(0, counter.load());
        EXPECT_TRUE(reports.list.empty());
    }
    // An auto-reset event is consumed by the test that sees it: the closing
    // report is sent, and the caller's event is left reset.
    {
        std::istringstream in(data);
        std::ostringstream out;
        std::atomic<Poco::Int64> counter{0};
        Poco::Event cancel(Poco::Event::EVENT_AUTORESET);
        cancel.set();
        Reports reports;
        EXPECT_TRUE(copyStream64(in, out, 600000, &cancel, counter, reports.callback(), "n"));
        EXPECT_TRUE(out.str().empty());
        EXPECT_EQ(0, counter.load());
        EXPECT_LE(reports.list.size(), 1u);
        EXPECT_FALSE(cancel.tryWait(0));
    }
}

TEST(CopyStream, CancelDuringTheCopyStopsAtTheNextBlock) {
    const std::string data = pattern(10 * 262144);
    RecordingBuf buf(data);
    // From the third block on, the input gives nothing until the cancel is
    // set: the copy cannot run to the end before it.
    Poco::Event cancel(Poco::Event::EVENT_MANUALRESET);
    buf.beforeRead = [&cancel](std::size_t readsBefore) {
        if (readsBefore >= 2)
            cancel.wait();
    };
    std::istream in(&buf);
    std::ostringstream out;
    std::atomic<Poco::Int64> counter{0};
    std::thread setter([&] {
        // Two whole blocks copied, then the cancel comes from another thread.
        while (counter.load() < 2 * 262144)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancel.set();
    });
    EXPECT_TRUE(copyStream64(in, out, static_cast<Poco::Int64>(data.size()), &cancel, counter, nullptr, ""));
    setter.join();
    EXPECT_LE(out.str().size(), 3u * 262144) << "the copy went on after the cancel";
    EXPECT_EQ(static_cast<Poco::Int64>(out.str().size()), counter.load());
    EXPECT_EQ(0, out.str().size() % 262144) << "whole blocks only";
    EXPECT_EQ(0, data.compare(0, out.str().size(), out.str()));
}

TEST(CopyStream, InputEndingEarlyStillEndsLikeACompleteCopy) {
    const std::string data = pattern(1000);
    std::istringstream in(data);
    std::ostringstream out;
    std::atomic<Poco::Int64> counter{0};
    Reports reports;
    EXPECT_FALSE(copyStream64(in, out, 5000, nullptr, counter, reports.callback(), "n"));
    EXPECT_EQ(data, out.str());
    EXPECT_EQ(1000, counter.load());
    EXPECT_EQ(1u, reports.closing());
    EXPECT_TRUE(in.fail()) << "the caller can tell the input ran short";
}

TEST(CopyStream, UnknownLengthCopiesToTheEnd) {
    const std::string data = pattern(700000);
    RecordingBuf buf(data, std::chrono::milliseconds(400));
    std::istream in(&buf);
    std::ostringstream out;
    std::atomic<Poco::Int64> counter{0};
    Reports reports;
    EXPECT_FALSE(copyStream64(in, out, -1, nullptr, counter, reports.callback(), "n"));
    EXPECT_EQ(data, out.str());
    EXPECT_EQ(700000, counter.load());
    // Four reads of 400 ms: at least one report during the copy, and with
    // an unknown length every report reads 100 percent.
    ASSERT_GE(reports.list.size(), 2u);
    for (const auto& r : reports.list)
        EXPECT_EQ(0u, r.second.rfind("100#SPEED:", 0)) << r.second;
}

TEST(CopyStream, ReportsProgressAtMostOnceASecond) {
    const std::string data = pattern(8 * 262144);
    RecordingBuf buf(data, std::chrono::milliseconds(300));
    std::istream in(&buf);
    std::ostringstream out;
    std::atomic<Poco::Int64> counter{0};
    Reports reports;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(copyStream64(in, out, static_cast<Poco::Int64>(data.size()), nullptr, counter, reports.callback(),
                              "n"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(data, out.str());
    ASSERT_GE(reports.list.size(), 2u);
    EXPECT_LE(static_cast<double>(reports.list.size()), seconds + 1.0);
    EXPECT_EQ(1u, reports.closing());
    EXPECT_EQ(0u, reports.list.back().second.rfind("100#SPEED:", 0));
    // Intermediate reports carry a rising percentage below 100.
    int last = -1;
    for (std::size_t i = 0; i + 1 < reports.list.size(); ++i) {
        const std::string& text = reports.list[i].second;
        const std::size_t hash = text.find("#SPEED:");
        ASSERT_NE(std::string::npos, hash) << text;
        const int percent = std::stoi(text.substr(0, hash));
        EXPECT_GT(percent, last);
        EXPECT_LT(percent, 100);
        last = percent;
        EXPECT_NE(std::string::npos, text.find("/s")) << text;
    }
}

TEST(CopyStream, ZeroLengthReadsNothing) {
    RecordingBuf buf("abc");
    std::istream in(&buf);
    std::ostringstream out;
    std::atomic<Poco::Int64> counter{0};
    Reports reports;
    EXPECT_FALSE(copyStream64(in, out, 0, nullptr, counter, reports.callback(), "n"));
    EXPECT_TRUE(buf.reads.empty());
    EXPECT_TRUE(out.str().empty());
    ASSERT_LE(reports.list.size(), 1u);
    if (!reports.list.empty()) {
        EXPECT_EQ("100#SPEED:0 Bytes/s", reports.list[0].second);
    }
}

TEST(CopyStream, FailingOutputEndsTheCopy) {
    const std::string data = pattern(4 * 262144);
    std::istringstream in(data);
    FailingBuf sink(300000);
    std::ostream out(&sink);
    std::atomic<Poco::Int64> counter{0};
    EXPECT_FALSE(copyStream64(in, out, static_cast<Poco::Int64>(data.size()), counter));
    EXPECT_TRUE(out.fail());
    // Two blocks were read and counted; the second could not be written whole.
    EXPECT_EQ(2 * 262144, counter.load());
    EXPECT_EQ(300000u, sink.written);
}

// A copy that moves fewer than the minimum bytes in a stall window throws,
// long before its input would end (about ten seconds at this rate); the
// short form, which uploads use, watches the same way.
TEST(CopyStream, DrippingInputStalls) {
    conntest::StallLimits limits(300, 1024);
    for (bool shortForm : {false, true}) {
        SCOPED_TRACE(shortForm ? "short form" : "full form");
        const std::string data = pattern(4000);
        DripBuf buf(data, 8, std::chrono::milliseconds(20));
        std::istream in(&buf);
        std::ostringstream out;
        std::atomic<Poco::Int64> counter{0};
        if (shortForm) {
            EXPECT_THROW(copyStream64(in, out, static_cast<Poco::Int64>(data.size()), counter),
                         Cirvault::TransferStalledException);
        } else {
            EXPECT_THROW(copyStream64(in, out, static_cast<Poco::Int64>(data.size()), nullptr, counter, nullptr, "n"),
                         Cirvault::TransferStalledException);
        }
    }
}

TEST(LargeFileSeek, StepsToOffsetsBeyondOneSeek) {
    testsrv::TempDir dir("seek");
    const std::string path = dir.file("sparse.bin");
    {
        Poco::FileOutputStream out(path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(Cirvault::CVConnectorlargeFileSeekgOut(&out, 5000000000LL));
        EXPECT_EQ(5000000000LL, static_cast<Poco::Int64>(out.tellp()));
        out << 'x';
        // Offset 0 only seeks to the start.
        ASSERT_TRUE(Cirvault::CVConnectorlargeFileSeekgOut(&out, 0));
        EXPECT_EQ(0, static_cast<Poco::Int64>(out.tellp()));
        out << 'a';
    }
    EXPECT_EQ(5000000001ULL, Poco::File(path).getSize());

    Poco::FileInputStream in(path, std::ios::binary);
    ASSERT_TRUE(Cirvault::CVConnectorlargeFileSeekg(&in, 5000000000LL));
    EXPECT_EQ('x', in.get());
    ASSERT_TRUE(Cirvault::CVConnectorlargeFileSeekg(&in, 0)) << "clears the end-of-file state first";
    EXPECT_EQ('a', in.get());
    EXPECT_FALSE(Cirvault::CVConnectorlargeFileSeekg(&in, -5));
    EXPECT_FALSE(Cirvault::CVConnectorlargeFileSeekg(nullptr, 5));
}

TEST(TransferProgress, CallbacksAndUploadList) {
    Cirvault::CVConnector connector(RecordList{Cirvault::makeRecord({})}, false, "Tessary");
    connector.updateUploadProgress("#RUNNING#NAME:a"); // nothing registered: nothing happens

    std::vector<std::string> seen;
    connector.registerUploadProgressCallbackFunction([&](const std::string& text) { seen.push_back(text); });
    connector.updateUploadProgress("#RUNNING#NAME:a#PROGRESS:5");
    EXPECT_EQ(std::vector<std::string>{"#RUNNING#NAME:a#PROGRESS:5"}, seen);
    connector.registerUploadProgressCallbackFunction(nullptr);
    connector.updateUploadProgress("again");
    EXPECT_EQ(1u, seen.size());

    std::map<std::string, Poco::Int32> uploads{{"stale", 50}};
    connector.getCurrentUploadList(uploads);
    EXPECT_TRUE(uploads.empty());
    EXPECT_EQ(0, connector.getTotalDownloadedBytes());
    EXPECT_EQ(0, connector.getTotalUploadedBytes());
}
