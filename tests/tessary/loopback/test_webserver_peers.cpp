// The loopback server serves only the user who runs the program: finding
// the owner of a connection's client socket in the kernel's socket tables,
// another user's connections closed unread on every endpoint, and the time
// limit on a request head, which keeps slow clients from holding the
// request threads. The parts run as another user are forked children that
// drop to nobody (the tests skip when they cannot).
#include "EngineTestSupport.h"
#include "NobodyTestSupport.h"
#include "RecordingFrontEnd.h"
#include "WebServerTestSupport.h"

#include "FSWebConnectionGuard.h"
#include "FSWebPeerOwner.h"
#include "FSWebServerWorker.h"
#include "LogCapture.h"
#include "common/EventLimit.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

// ---- the socket table ----

// An address as the kernel's table writes it: each 32-bit word of the
// address in the machine's own byte order, as 8 hex digits.
std::string tableAddress(const Poco::Net::IPAddress& address) {
    const unsigned char* raw = static_cast<const unsigned char*>(address.addr());
    std::string out;
    for (unsigned w = 0; w < address.length() / 4; ++w) {
        std::uint32_t word = 0;
        std::memcpy(&word, raw + w * 4, 4);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", word);
        out += hex;
    }
    return out;
}

std::string tableEnd(const std::string& host, unsigned port) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", port);
    return tableAddress(Poco::Net::IPAddress(host)) + ":" + hex;
}

// A line of a socket table. A socket that a process holds has an inode
// (4000 and the slot here); one held by the kernel alone (orphaned: its
// program has closed it) has the inode 0.
std::string tableLine(int slot, const std::string& local, const std::string& remote, const char* state,
                      const char* uid, bool orphaned = false) {
    return "  " + std::to_string(slot) + ": " + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000 " + uid + "        0 " +
           (orphaned ? std::string("0") : std::to_string(4000 + slot)) + " 1 0000000000000000 20 4 30 10 -1\n";
}

const char* const HEADER =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(SocketOwnerTable, FindsTheSocketByBothEndsAddressesAndPorts) {
    // The server listens on 34320; clients connect from 50000 and 50001.
    const std::string tcp = std::string(HEADER) +
                            tableLine(0, tableEnd("127.0.0.1", 34320), tableEnd("0.0.0.0", 0), "0A", "0") +
                            tableLine(1, tableEnd("127.0.0.1", 34320), tableEnd("127.0.0.1", 50000), "01", "0") +
                            tableLine(2, tableEnd("127.0.0.1", 50000), tableEnd("127.0.0.1", 34320), "01", "65534") +
                            tableLine(3, tableEnd("127.0.0.2", 50001), tableEnd("127.0.0.1", 34320), "01", "1000") +
                            tableLine(4, tableEnd("127.0.0.1", 50002), tableEnd("127.0.0.1", 34320), "06", "0", true) +
                            "   5: garbage line\n" + Poco::toLower(tableLine(7, tableEnd("127.0.0.1", 50010),
                                                                            tableEnd("127.0.0.1", 34320), "01", "77")) +
                            tableLine(6, tableEnd("127.0.0.1", 50003), tableEnd("127.0.0.1", 34320), "01", "12x") +
                            tableLine(8, tableEnd("127.0.0.1", 50006), tableEnd("127.0.0.1", 34320), "05", "0", true) +
                            tableLine(9, tableEnd("127.0.0.1", 50007), tableEnd("127.0.0.1", 34320), "04", "1004") +
                            tableLine(10, tableEnd("127.0.0.1", 50008), tableEnd("127.0.0.1", 34320), "08", "1005") +
                            tableLine(11, tableEnd("127.0.0.1", 50009), tableEnd("127.0.0.1", 34320), "05", "1006") +
                            tableLine(12, tableEnd("127.0.0.1", 50011), tableEnd("127.0.0.1", 34320), "01", "0", true);
    const std::string tcp6 =
        std::string(HEADER) + tableLine(0, tableEnd("::1", 50000), tableEnd("::1", 34320), "01", "1001") +
        tableLine(1, tableEnd("::ffff:127.0.0.1", 50004), tableEnd("::ffff:127.0.0.1", 34320), "01", "1002") +
        tableLine(2, tableEnd("fe80::1", 50005), tableEnd("::1", 34320), "01", "1003");
    struct Case {
        const char* what;
        const std::string* table;
        std::string local;  // host:port of the socket looked for
        std::string remote; // host:port of its other end
        bool found;
        uid_t uid;
    };
    const std::vector<Case> cases = {
        {"the client's socket", &tcp, "127.0.0.1:50000", "127.0.0.1:34320", true, 65534},
        {"the server's side of it", &tcp, "127.0.0.1:34320", "127.0.0.1:50000", true, 0},
        {"another local address, same ports", &tcp, "127.0.0.1:50001", "127.0.0.1:34320", false, 0},
        {"the other local address", &tcp, "127.0.0.2:50001", "127.0.0.1:34320", true, 1000},
        {"remote port differs", &tcp, "127.0.0.1:50000", "127.0.0.1:34321", false, 0},
        {"remote address differs", &tcp, "127.0.0.1:50000", "127.0.0.2:34320", false, 0},
        {"a socket in TIME_WAIT has no owner", &tcp, "127.0.0.1:50002", "127.0.0.1:34320", false, 0},
        {"an owner that is no number", &tcp, "127.0.0.1:50003", "127.0.0.1:34320", false, 0},
        {"the listening socket by its own ends", &tcp, "127.0.0.1:34320", "0.0.0.0:0", false, 0},
        {"closed by its program, held by the kernel (FIN_WAIT2)", &tcp, "127.0.0.1:50006", "127.0.0.1:34320", false,
         0},
        {"half-closed by its program, still held (FIN_WAIT1)", &tcp, "127.0.0.1:50007", "127.0.0.1:34320", true, 1004},
        {"closing, still held (CLOSE_WAIT)", &tcp, "127.0.0.1:50008", "127.0.0.1:34320", true, 1005},
        {"half-closed by its program, still held (FIN_WAIT2)", &tcp, "127.0.0.1:50009", "127.0.0.1:34320", true,
         1006},
        {"held by no process in any state", &tcp, "127.0.0.1:50011", "127.0.0.1:34320", false, 0},
        {"hex digits in lower case", &tcp, "127.0.0.1:50010", "127.0.0.1:34320", true, 77},
        {"IPv6", &tcp6, "[::1]:50000", "[::1]:34320", true, 1001},
        {"IPv4 in the IPv6 table (mapped)", &tcp6, "127.0.0.1:50004", "127.0.0.1:34320", true, 1002},
        {"IPv6 remote differs", &tcp6, "[fe80::1]:50005", "[::2]:34320", false, 0},
        {"IPv6 link-local client", &tcp6, "[fe80::1]:50005", "[::1]:34320", true, 1003},
        {"IPv6 port only", &tcp6, "[::1]:50000", "[::1]:34320", true, 1001},
        {"not in the IPv4 table", &tcp, "[::1]:50000", "[::1]:34320", false, 0},
    };
    for (const Case& c : cases) {
        uid_t uid = 4242;
        const bool found =
            findSocketOwner(*c.table, Poco::Net::SocketAddress(c.local), Poco::Net::SocketAddress(c.remote), uid);
        EXPECT_EQ(c.found, found) << c.what;
        if (c.found && found) {
            EXPECT_EQ(c.uid, uid) << c.what;
        }
    }
    uid_t uid = 0;
    EXPECT_FALSE(findSocketOwner("", Poco::Net::SocketAddress("127.0.0.1:1"), Poco::Net::SocketAddress("127.0.0.1:2"),
                                 uid));
}

// The owner of a real connection's client socket, from the system's tables.
TEST(SocketOwnerTable, FindsTheOwnerOfALiveConnection) {
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket client(listener.address());
    Poco::Net::StreamSocket accepted = listener.acceptConnection();
    uid_t uid = 4242;
    ASSERT_TRUE(peerOwner(accepted, uid));
    EXPECT_EQ(::geteuid(), uid);
    client.close();
}

// ---- the kernel's answer ----

// Skips the test where the kernel has no socket diagnostics to ask.
#define SKIP_WITHOUT_SOCKET_DIAGNOSTICS()                                                                          \
    do {                                                                                                           \
        Poco::Net::ServerSocket probeListener(Poco::Net::SocketAddress("127.0.0.1", 0));                            \
        Poco::Net::StreamSocket probeClient(probeListener.address());                                              \
        Poco::Net::StreamSocket probeAccepted = probeListener.acceptConnection();                                  \
        uid_t probeUid = 0;                                                                                        \
        if (askKernelForSocketOwner(probeClient.address(), probeClient.peerAddress(), probeUid) ==                 \
            KernelAnswer::Unanswered)                                                                              \
            GTEST_SKIP() << "the kernel has no socket diagnostics here";                                           \
    } while (0)

// The state column of the system's IPv4 socket table for the socket with
// these ends ("" when it has none).
std::string peerTableStateOf(const Poco::Net::SocketAddress& local, const Poco::Net::SocketAddress& remote) {
    std::ifstream in("/proc/net/tcp");
    const std::string ends = tableEnd(local.host().toString(), local.port()) + " " +
                             tableEnd(remote.host().toString(), remote.port()) + " ";
    std::string line;
    while (std::getline(in, line)) {
        const std::string::size_type at = line.find(ends);
        if (at != std::string::npos)
            return line.substr(at + ends.size(), 2);
    }
    return std::string();
}

// The system's IPv4 socket table, as the lookup reads it where the kernel
// cannot be asked.
std::string peerTable() {
    std::ifstream in("/proc/net/tcp");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits until the socket with these ends is in the table's state `state`.
bool peerTableStateBecomes(const Poco::Net::SocketAddress& local, const Poco::Net::SocketAddress& remote,
                       const std::string& state) {
    const auto limit = std::chrono::steady_clock::now() + EVENT_LIMIT;
    while (std::chrono::steady_clock::now() < limit) {
        if (peerTableStateOf(local, remote) == state)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The state of the TCP socket fd.
int peerTcpStateOf(int fd) {
    tcp_info info;
    std::memset(&info, 0, sizeof info);
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return -1;
    return info.tcpi_state;
}

// Waits until the other end has ended its sending side: true when the
// end of the stream came.
bool peerEndOfStream(Poco::Net::StreamSocket& socket) {
    socket.setReceiveTimeout(Poco::Timespan(EVENT_LIMIT_MS / 1000, 0));
    char byte = 0;
    try {
        return socket.receiveBytes(&byte, 1) == 0;
    } catch (...) {
        return false;
    }
}

// The kernel is asked first: a live connection's client socket gives its
// owner; a listening socket asked for by its own ends, or by the ends of a
// connection that does not exist, is no live connection.
TEST(SocketOwnerKernel, AnswersOnlyForALiveConnection) {
    SKIP_WITHOUT_SOCKET_DIAGNOSTICS();
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket client(listener.address());
    Poco::Net::StreamSocket accepted = listener.acceptConnection();
    uid_t uid = 4242;
    ASSERT_EQ(KernelAnswer::Owner, askKernelForSocketOwner(client.address(), listener.address(), uid));
    EXPECT_EQ(::geteuid(), uid);
    uid = 4242;
    EXPECT_EQ(KernelAnswer::Owner, askKernelForSocketOwner(accepted.address(), accepted.peerAddress(), uid));
    EXPECT_EQ(::geteuid(), uid);

    EXPECT_EQ(KernelAnswer::NoSocket,
              askKernelForSocketOwner(listener.address(), Poco::Net::SocketAddress("0.0.0.0", 0), uid));
    EXPECT_FALSE(socketOwner(listener.address(), Poco::Net::SocketAddress("0.0.0.0", 0), uid));
    // A client port that no socket uses, towards the listening port.
    const unsigned short unused = webtest::freePort();
    EXPECT_EQ(KernelAnswer::NoSocket,
              askKernelForSocketOwner(Poco::Net::SocketAddress("127.0.0.1", unused), listener.address(), uid));
}

// A connection that its client has closed: the client's socket is held by
// the kernel alone, closing (FIN_WAIT1, then FIN_WAIT2), in TIME_WAIT once
// the server's side has closed too, each time with the owner 0, which
// would be root's. Asked for at each step, the kernel's answer is "no live
// socket", and so is the whole lookup.
TEST(SocketOwnerKernel, AClosedClientSocketHasNoOwner) {
    SKIP_WITHOUT_SOCKET_DIAGNOSTICS();
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket client(listener.address());
    Poco::Net::StreamSocket accepted = listener.acceptConnection();
    const Poco::Net::SocketAddress clientEnd = client.address();
    const Poco::Net::SocketAddress serverEnd = accepted.address();
    uid_t uid = 4242;
    ASSERT_EQ(KernelAnswer::Owner, askKernelForSocketOwner(clientEnd, serverEnd, uid));

    // Closed by its program while the server keeps its side open: once the
    // server has its end of the stream, the client's socket is closing.
    client.close();
    ASSERT_TRUE(peerEndOfStream(accepted));
    uid = 4242;
    EXPECT_EQ(KernelAnswer::NoSocket, askKernelForSocketOwner(clientEnd, serverEnd, uid)) << "owner " << uid;
    EXPECT_FALSE(socketOwner(clientEnd, serverEnd, uid));
    EXPECT_FALSE(findSocketOwner(peerTable(), clientEnd, serverEnd, uid)) << "owner " << uid;
    // The server's side (CLOSE_WAIT) is still held by this program.
    EXPECT_EQ(TCP_CLOSE_WAIT, peerTcpStateOf(accepted.impl()->sockfd()));
    uid = 4242;
    EXPECT_EQ(KernelAnswer::Owner, askKernelForSocketOwner(serverEnd, clientEnd, uid));
    EXPECT_EQ(::geteuid(), uid);

    // The server closes as well: the client's socket is in TIME_WAIT.
    accepted.close();
    ASSERT_TRUE(peerTableStateBecomes(clientEnd, serverEnd, "06"));
    uid = 4242;
    EXPECT_EQ(KernelAnswer::NoSocket, askKernelForSocketOwner(clientEnd, serverEnd, uid)) << "owner " << uid;
    EXPECT_FALSE(socketOwner(clientEnd, serverEnd, uid));
    EXPECT_FALSE(findSocketOwner(peerTable(), clientEnd, serverEnd, uid)) << "owner " << uid;
}

// A client that has sent its request and shut its sending side still holds
// its socket (FIN_WAIT1 or FIN_WAIT2): the socket keeps its real owner, and
// both the kernel and the socket table give it.
TEST(SocketOwnerKernel, AHalfClosedClientSocketHasItsOwner) {
    SKIP_WITHOUT_SOCKET_DIAGNOSTICS();
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket client(listener.address());
    Poco::Net::StreamSocket accepted = listener.acceptConnection();
    client.shutdownSend();
    ASSERT_TRUE(peerEndOfStream(accepted));
    EXPECT_NE(TCP_ESTABLISHED, peerTcpStateOf(client.impl()->sockfd()));
    uid_t uid = 4242;
    EXPECT_EQ(KernelAnswer::Owner, askKernelForSocketOwner(client.address(), accepted.address(), uid));
    EXPECT_EQ(::geteuid(), uid);
    uid = 4242;
    EXPECT_TRUE(socketOwner(client.address(), accepted.address(), uid));
    EXPECT_EQ(::geteuid(), uid);
    uid = 4242;
    EXPECT_TRUE(findSocketOwner(peerTable(), client.address(), accepted.address(), uid));
    EXPECT_EQ(::geteuid(), uid);
    uid = 4242;
    EXPECT_TRUE(peerOwner(accepted, uid));
    EXPECT_EQ(::geteuid(), uid);
}

// A connection whose client socket the kernel does not hold: its owner
// cannot be found, and it is refused also when the program runs as root,
// whose own uid an owner left at zero would match. The socket is made in
// repair mode, which gives an established socket without a handshake (and
// needs root, which is the case that matters), connected to a port whose
// socket is bound but neither listens nor connects.
TEST(SocketOwnerTable, AConnectionWhoseOwnerCannotBeFoundIsRefusedAlsoAsRoot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a socket without a peer needs repair mode (root)";
    Poco::Net::ServerSocket reserved;
    reserved.bind(Poco::Net::SocketAddress("127.0.0.1", 0));
    const unsigned short quietPort = reserved.address().port();

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int on = 1;
    ASSERT_EQ(0, ::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on)) << std::strerror(errno);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) << std::strerror(errno);
    address.sin_port = htons(quietPort);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) << std::strerror(errno);
    // Poco owns the descriptor from here on.
    Poco::Net::StreamSocket lonely(new Poco::Net::StreamSocketImpl(fd));
    ASSERT_EQ(quietPort, lonely.peerAddress().port());

    uid_t uid = 4242;
    EXPECT_FALSE(peerOwner(lonely, uid));
    EXPECT_FALSE(socketOwner(lonely.peerAddress(), lonely.address(), uid));
    // The socket itself is found, with its owner.
    EXPECT_TRUE(socketOwner(lonely.address(), lonely.peerAddress(), uid));
    EXPECT_EQ(0u, uid);

    testsrv::LogCapture log("Sync");
    FSWebConnectionFilter filter(std::make_shared<FSWebHeadDeadline>(), ::geteuid());
    EXPECT_FALSE(filter.accept(lonely));
    EXPECT_EQ(1u, log.count("refused: its owner cannot be found")) << log.text();
    const int off = 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &off, sizeof off);
}

// ---- raw loopback clients (usable in a forked child: system calls only) ----

int connectTo(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendText(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, text, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the other end closes: the number of bytes received, or -1
// when it did not close within timeoutMs.
long readUntilClosed(int fd, int timeoutMs) {
    long total = 0;
    char buffer[512];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready <= 0)
            return -1;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return total;
        total += n;
    }
}

const char* const ENDPOINTS[] = {
    "/",          "/status",          "/getoverlaystatus?path=%2Ftmp", "/getsharelink?path=%2Ftmp",
    "/getsharedlink?path=%2Ftmp",     "/viewwebfile?path=%2Ftmp",      "/webedit?path=%2Falice%2Fa.txt",
    "/syncnow",   "/lock?path=%2Ftmp", "/unlock?path=%2Ftmp",           "/filebrowser",
    "/filechanged", "/resolveconflict?path=%2Ftmp", "/showui",          "/properties?path=%2Ftmp",
    "/excon?seed=s3cr3t",             "/ssologin?cookie=s3cr3t",       "/index.html",
};

// The most refusal lines of one source user that a stretch of time may
// hold: the first, then at most one per REFUSAL_LOG_INTERVAL.
std::size_t refusalLinesWithin(std::chrono::steady_clock::duration took) {
    return 1 + static_cast<std::size_t>(took / REFUSAL_LOG_INTERVAL);
}

// A live loopback connection, both ends held.
struct PeerPair {
    Poco::Net::ServerSocket listener{Poco::Net::SocketAddress("127.0.0.1", 0)};
    Poco::Net::StreamSocket client{listener.address()};
    Poco::Net::StreamSocket accepted{listener.acceptConnection()};
};

// Refusals of one source user are logged once per interval, by the
// filter's clock; the next line tells how many were refused unlogged
// since the last. Here the program's own user plays the other user.
TEST(LoopbackRefusalLog, OneLinePerSourceUserAndIntervalWithTheCountBetween) {
    auto now = std::chrono::steady_clock::now();
    FSWebConnectionFilter filter(std::make_shared<FSWebHeadDeadline>(), ::geteuid() + 1, [&] { return now; },
                                 std::chrono::seconds(60));
    testsrv::LogCapture log("Sync");
    const std::string refused = "refused: it belongs to user " + std::to_string(::geteuid());
    auto refuse = [&](int times) {
        for (int i = 0; i < times; ++i) {
            PeerPair pair;
            EXPECT_FALSE(filter.accept(pair.accepted));
        }
    };
    refuse(5);
    ASSERT_EQ(1u, log.count(refused)) << log.text();
    EXPECT_EQ(0u, log.count("more refused")) << log.text();
    now += std::chrono::seconds(59);
    refuse(3);
    EXPECT_EQ(1u, log.count(refused)) << log.text();
    now += std::chrono::seconds(1);
    refuse(2);
    EXPECT_EQ(2u, log.count(refused)) << log.text();
    EXPECT_EQ(1u, log.count(refused + " (7 more refused since the last such line)")) << log.text();
    now += std::chrono::seconds(61);
    refuse(1);
    EXPECT_EQ(3u, log.count(refused)) << log.text();
    EXPECT_EQ(1u, log.count(refused + " (1 more refused since the last such line)")) << log.text();
    EXPECT_EQ(3u, log.lines().size()) << log.text();
}

class LoopbackPeers : public enginetest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        testfe::clearPostedEvents();
    }
    void TearDown() override {
        if (m_worker)
            m_worker->shutdown();
        m_worker.reset();
        m_log.reset();
        m_engine.reset();
        EngineFixture::TearDown();
    }

    void start() {
        Orvane::Data::VariantRow row;
        row["ipcport"] = Orvane::Data::VariantField(std::to_string(webtest::freePort()));
        writeConfig(row);
        m_engine = construct(false);
        m_engine->m_syncDB->setConfigValue("config", "profile", "alice");
        m_engine->m_syncDB->setConfigValue("config", "url", "https://files.example.com");
        m_log = std::make_unique<testsrv::LogCapture>("Sync");
        m_worker = std::make_unique<FSWebServerWorker>(m_dir.file("program"), dataFile("webedit"), m_engine.get());
        ASSERT_EQ(1, m_worker->startup());
        ASSERT_NE(0, m_worker->port());
        testfe::clearPostedEvents();
    }

    unsigned short port() const { return m_worker->port(); }

    std::unique_ptr<FSAppRunner> m_engine;
    std::unique_ptr<testsrv::LogCapture> m_log;
    std::unique_ptr<FSWebServerWorker> m_worker;
};

// Another user's request on any endpoint: the connection closes without a
// byte of reply, nothing reaches the engine, and one log line tells of it
// without the request. The program's own user is served meanwhile.
TEST_F(LoopbackPeers, AnotherUsersConnectionsCloseUnansweredOnEveryEndpoint) {
    const std::string why = nobodytest::cannotRunAsNobody();
    if (!why.empty())
        GTEST_SKIP() << why;
    start();
    std::vector<std::string> requests;
    for (const char* target : ENDPOINTS)
        requests.push_back(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                           "\r\n\r\n");
    const unsigned short p = port();
    const auto began = std::chrono::steady_clock::now();
    // Exit status: how many endpoints answered something or stayed open.
    const pid_t child = nobodytest::forkAsNobody([&] {
        int bad = 0;
        for (const std::string& request : requests) {
            const int fd = connectTo(p);
            if (fd < 0) {
                ++bad;
                continue;
            }
            sendText(fd, request.data(), request.size());
            if (readUntilClosed(fd, 60000) != 0)
                ++bad;
            ::close(fd);
        }
        return bad;
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(0, nobodytest::waitExit(child));
    const auto took = std::chrono::steady_clock::now() - began;

    const webtest::Reply own = webtest::get(p, "/status");
    EXPECT_EQ(200, own.status);
    EXPECT_NE(std::string::npos, own.body.find("<syncfolder>"));

    EXPECT_TRUE(testfe::postedEvents().empty());
    EXPECT_FALSE(Poco::File(dataFile("webedit")).exists());
    const std::string refused = "refused: it belongs to user " + std::to_string(nobodytest::nobodyUid());
    // Logged at a bounded rate: one line, or one a minute.
    EXPECT_GE(m_log->count(refused), 1u) << m_log->text();
    EXPECT_LE(m_log->count(refused), refusalLinesWithin(took)) << m_log->text();
    const std::string text = m_log->text();
    EXPECT_EQ(std::string::npos, text.find("s3cr3t"));
    EXPECT_EQ(std::string::npos, text.find("URL Handler not found"));
}

// A flood of another user's connections: 5,000, refused one after the
// other, add a line a minute at most to the owner's log, and the owner's
// requests are answered all along.
TEST_F(LoopbackPeers, AFloodOfAnotherUsersConnectionsLeavesTheLogAndTheOwnerAlone) {
    const std::string why = nobodytest::cannotRunAsNobody();
    if (!why.empty())
        GTEST_SKIP() << why;
    start();
    m_log->clear();
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const unsigned short p = port();
    const int floodSize = 5000;
    const auto began = std::chrono::steady_clock::now();
    // Exit status: how many connections could not be made or were not
    // closed unanswered (at most 125).
    const pid_t child = nobodytest::forkAsNobody([&] {
        ::close(ready[0]);
        const char byte = 1;
        (void)::write(ready[1], &byte, 1);
        ::close(ready[1]);
        int bad = 0;
        for (int i = 0; i < floodSize; ++i) {
            const int fd = connectTo(p);
            if (fd < 0) {
                ++bad;
                continue;
            }
            if (readUntilClosed(fd, 60000) != 0)
                ++bad;
            ::close(fd);
        }
        return bad > 125 ? 125 : bad;
    });
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1)) << "the flood did not start";
    ::close(ready[0]);

    // The owner's requests while the flood lasts: each is answered.
    int asked = 0;
    int answered = 0;
    int status = -1;
    for (;;) {
        const webtest::Reply r = webtest::get(p, "/status");
        ++asked;
        if (r.status == 200 && r.body.find("<syncfolder>") != std::string::npos)
            ++answered;
        int waitStatus = 0;
        const pid_t ended = ::waitpid(child, &waitStatus, WNOHANG);
        if (ended == child) {
            status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
            break;
        }
        if (ended < 0)
            break;
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(0, status) << "connections of the flood not refused unanswered";
    EXPECT_EQ(asked, answered);
    EXPECT_EQ(200, webtest::get(p, "/status").status);

    const std::string refused = "refused: it belongs to user " + std::to_string(nobodytest::nobodyUid());
    const std::size_t lines = m_log->count(refused);
    EXPECT_GE(lines, 1u) << m_log->text();
    EXPECT_LE(lines, refusalLinesWithin(took)) << m_log->text();
    // Nothing else was written for the flood.
    EXPECT_EQ(lines, m_log->count("Loopback connection")) << m_log->text();
    EXPECT_LE(m_log->lines().size(), lines + 3) << m_log->text();
}

// 100 slow connections of another user, each sending a header line every
// 5 s: the program's own user gets ten "/status" replies meanwhile.
// Another user's connections close at once.
TEST_F(LoopbackPeers, AnotherUsersSlowConnectionsDoNotShutTheUserOut) {
    const std::string why = nobodytest::cannotRunAsNobody();
    if (!why.empty())
        GTEST_SKIP() << why;
    start();
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const unsigned short p = port();
    const std::string head = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) + "\r\n";
    const char line[] = "X-Slow: 1\r\n";
    const int count = 100;
    // Exit status: how many connections were neither closed by the server
    // nor unanswered within a minute.
    const pid_t child = nobodytest::forkAsNobody([&] {
        ::close(ready[0]);
        int fds[count];
        bool open[count];
        for (int i = 0; i < count; ++i) {
            fds[i] = connectTo(p);
            open[i] = fds[i] >= 0 && sendText(fds[i], head.data(), head.size());
        }
        const char byte = 1;
        (void)::write(ready[1], &byte, 1);
        ::close(ready[1]);
        int answered = 0;
        for (int round = 0; round < 12; ++round) {
            for (int i = 0; i < count; ++i) {
                if (!open[i])
                    continue;
                pollfd pf{fds[i], POLLIN, 0};
                if (::poll(&pf, 1, 0) == 1) {
                    char buffer[256];
                    const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, 0);
                    if (n > 0)
                        ++answered;
                    open[i] = false;
                    continue;
                }
                if (!sendText(fds[i], line, sizeof line - 1))
                    open[i] = false;
            }
            int still = 0;
            for (int i = 0; i < count; ++i)
                still += open[i] ? 1 : 0;
            if (still == 0)
                break;
            ::poll(nullptr, 0, 5000); // the next header line in 5 s
        }
        int bad = answered;
        for (int i = 0; i < count; ++i)
            bad += open[i] ? 1 : 0;
        return bad > 125 ? 125 : bad;
    });
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1)) << "the slow client did not connect";
    ::close(ready[0]);

    // Held, the slow connections would fill every thread and the queue:
    // these requests would be reset. Their time is not asserted here (a
    // slow machine is no fault); each is answered.
    for (int i = 0; i < 10; ++i) {
        const webtest::Reply r = webtest::get(p, "/status");
        EXPECT_EQ(200, r.status) << i;
    }
    EXPECT_EQ(0, nobodytest::waitExit(child));
}

// A slow connection of the program's own user, a header line every second:
// the server stops reading it once the head has taken the time limit, and
// the connection ends; a later request is served.
TEST_F(LoopbackPeers, ASlowHeadOfTheOwnUserIsCutAtTheTimeLimit) {
    start();
    const int fd = connectTo(port());
    ASSERT_GE(fd, 0);
    const std::string head = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n";
    ASSERT_TRUE(sendText(fd, head.data(), head.size()));
    const auto started = std::chrono::steady_clock::now();
    bool closed = false;
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(300)) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, 1000) == 1) {
            closed = readUntilClosed(fd, 30000) >= 0;
            break;
        }
        const char line[] = "X-Slow: 1\r\n";
        if (!sendText(fd, line, sizeof line - 1)) {
            closed = true;
            break;
        }
    }
    const auto took = std::chrono::steady_clock::now() - started;
    ::close(fd);
    EXPECT_TRUE(closed) << "the slow connection was still open after 300 s";
    EXPECT_GE(took, std::chrono::seconds(9));
    // The guard writes its line once it has cut the connection, which the
    // client may see first.
    const auto logLimit = std::chrono::steady_clock::now() + EVENT_LIMIT;
    while (!m_log->contains("closed: no request within the time limit") &&
           std::chrono::steady_clock::now() < logLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(m_log->contains("closed: no request within the time limit")) << m_log->text();
    EXPECT_EQ(200, webtest::get(port(), "/status").status);
}

// A request sent as a whole and followed by the end of the client's sending
// side (shutdown(SHUT_WR), as "nc -N" and some scripts do): the reply, or
// "" when the connection closed without one (-1: no connection).
std::string halfClosedRequest(unsigned short port, const std::string& request) {
    const int fd = connectTo(port);
    if (fd < 0)
        return "-1";
    std::string reply;
    if (sendText(fd, request.data(), request.size()) && ::shutdown(fd, SHUT_WR) == 0) {
        char buffer[512];
        for (;;) {
            pollfd pf{fd, POLLIN, 0};
            if (::poll(&pf, 1, EVENT_LIMIT_MS) != 1)
                break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

// Reads what the client sends until the end of its stream: true once the
// client has shut its sending side.
bool drainUntilEndOfStream(Poco::Net::StreamSocket& socket) {
    socket.setReceiveTimeout(Poco::Timespan(EVENT_LIMIT_MS / 1000, 0));
    char buffer[512];
    try {
        for (;;) {
            const int n = socket.receiveBytes(buffer, sizeof buffer);
            if (n == 0)
                return true;
            if (n < 0)
                return false;
        }
    } catch (...) {
        return false;
    }
}

// The connection of a client that sent its request and shut its sending
// side before the server took it: the owner is judged by the client's
// socket, which its program still holds. The program's own user is served;
// another user is refused by name, as with a whole connection.
// The same half-closed request from a child run as nobody, which holds its
// socket until the other side closes the connection. Its exit status is 0
// when the connection closed without a reply, also when the server reset it
// before the request was all sent (1: no connection, 2: the request could
// not be sent for another reason, 3: a reply came).
pid_t halfClosedRequestAsNobody(unsigned short port, const std::string& request) {
    return nobodytest::forkAsNobody([port, &request] {
        const int fd = connectTo(port);
        if (fd < 0)
            return 1;
        if (!sendText(fd, request.data(), request.size()) || ::shutdown(fd, SHUT_WR) != 0) {
            const int error = errno;
            ::close(fd);
            return error == ECONNRESET || error == EPIPE || error == ENOTCONN ? 0 : 2;
        }
        const long got = readUntilClosed(fd, EVENT_LIMIT_MS);
        ::close(fd);
        return got == 0 ? 0 : 3;
    });
}

TEST_F(LoopbackPeers, HalfClosedRequestsAreJudgedByTheirOwner) {
    const std::string why = nobodytest::cannotRunAsNobody();
    if (!why.empty())
        GTEST_SKIP() << why;
    start();
    const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n";
    const std::string refused = "refused: it belongs to user " + std::to_string(nobodytest::nobodyUid());

    // The connection filter itself, given connections whose clients have
    // half-closed them before they are judged.
    {
        FSWebConnectionFilter filter(std::make_shared<FSWebHeadDeadline>(), ::geteuid());
        PeerPair own;
        own.client.sendBytes(request.data(), static_cast<int>(request.size()));
        own.client.shutdownSend();
        ASSERT_TRUE(drainUntilEndOfStream(own.accepted));
        EXPECT_NE(TCP_ESTABLISHED, peerTcpStateOf(own.client.impl()->sockfd()));
        EXPECT_TRUE(filter.accept(own.accepted)) << m_log->text();

        Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
        const unsigned short listening = listener.address().port();
        // Exit status 0: the other user's client half-closed its connection
        // and held its socket until the server closed the connection.
        const pid_t child = halfClosedRequestAsNobody(listening, request);
        ASSERT_GT(child, 0);
        Poco::Net::StreamSocket other = listener.acceptConnection();
        ASSERT_TRUE(drainUntilEndOfStream(other));
        EXPECT_FALSE(filter.accept(other));
        EXPECT_EQ(1u, m_log->count(refused)) << m_log->text();
        other.close();
        EXPECT_EQ(0, nobodytest::waitExit(child));
    }

    // The running server: each of the owner's half-closed requests is
    // answered; another user's is closed without a reply.
    m_log->clear();
    for (int i = 0; i < 20; ++i) {
        const std::string reply = halfClosedRequest(port(), request);
        EXPECT_EQ(0u, reply.rfind("HTTP/1.1 200", 0)) << i << ": " << reply;
        EXPECT_NE(std::string::npos, reply.find("<syncfolder>")) << i;
    }
    EXPECT_EQ(0u, m_log->count("refused")) << m_log->text();
    const pid_t child = halfClosedRequestAsNobody(port(), request);
    ASSERT_GT(child, 0);
    EXPECT_EQ(0, nobodytest::waitExit(child));
    EXPECT_EQ(1u, m_log->count(refused)) << m_log->text();
}

} // namespace
