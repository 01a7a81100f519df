// The same-second race over 50 files, in both orders, with clients run as
// processes: the server's store (another user) and client a write each file
// with the same size inside one second, one after the other. The second is
// forced by setting the files' times (utimensat), so the race is the same
// on every run. Every file must end equal on the server and both clients,
// or with a conflict copy holding the other side's bytes; a round with
// both clients started again moves nothing.
#include "TwoClientSupport.h"

#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace twoclient {
namespace {

const int FILES = 50;
// Whole seconds in the past, one per file.
const std::time_t FIRST_SECOND = 1704164645;

void setExactTime(const std::string& path, std::time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// Two texts of one length: the sides' versions of file i.
std::string text(const std::string& side, int i) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s wrote file %02d", side.c_str(), i);
    return buffer;
}

std::string name(int i) { return "race/f" + std::to_string(i) + ".txt"; }

class SameSecondRace : public TwoClientFixture {
protected:
    // Every file is equal on the server and both clients, or a conflict
    // copy beside it on a holds the side that lost its place.
    void expectSettled(const std::string& ours, const std::string& theirs) {
        const Tree onServer = serverTree();
        const Tree onA = treeOf(a->myFiles());
        const Tree onB = treeOf(b->myFiles());
        const Tree copies = conflictCopies(onA);
        for (int i = 0; i < FILES; ++i) {
            SCOPED_TRACE(name(i));
            const auto server = onServer.find(name(i));
            ASSERT_NE(onServer.end(), server);
            EXPECT_EQ(server->second, onB.count(name(i)) ? onB.at(name(i)) : "<missing>");
            const std::string local = onA.count(name(i)) ? onA.at(name(i)) : "<missing>";
            if (local == server->second)
                continue;
            // Not equal: the two versions are the two sides' and one lies in
            // a conflict copy of this file.
            bool copied = false;
            const std::string base = "race/f" + std::to_string(i) + "(Conflict_";
            for (const auto& copy : copies)
                copied = copied || (copy.first.compare(0, base.size(), base) == 0 &&
                                    (copy.second == text(ours, i) || copy.second == text(theirs, i)));
            EXPECT_TRUE(copied) << "a has \"" << local << "\", the server \"" << server->second << "\"";
        }
    }
};

// The server writes first; client a's write follows in the second of the
// version it placed.
TEST_F(SameSecondRace, AClientWriteInTheSecondOfTheServersVersionIsSeen) {
    for (int i = 0; i < FILES; ++i) {
        server().writeFile("/alice/" + name(i), text("server", i));
        setExactTime(server().storePath("/alice/" + name(i)), FIRST_SECOND + i, 200000000);
    }
    run(*a);
    for (int i = 0; i < FILES; ++i) {
        ASSERT_EQ(text("server", i), readAll(a->path(name(i))));
        writeFile(a->path(name(i)), text("client", i));
        setExactTime(a->path(name(i)), FIRST_SECOND + i, 600000000);
    }
    run(*a);
    run(*b);
    for (int i = 0; i < FILES; ++i)
        EXPECT_EQ(text("client", i), server().readFile("/alice/" + name(i))) << name(i);
    expectSettled("client", "server");
    expectQuietRound();
    expectSettled("client", "server");
}

// Client a uploads first; the server's write follows in the second of the
// uploaded version.
TEST_F(SameSecondRace, AServerWriteInTheSecondOfTheClientsUploadIsFetched) {
    for (int i = 0; i < FILES; ++i) {
        writeFile(a->path(name(i)), text("client", i));
        setExactTime(a->path(name(i)), FIRST_SECOND + i, 100000000);
    }
    run(*a);
    for (int i = 0; i < FILES; ++i) {
        ASSERT_EQ(text("client", i), server().readFile("/alice/" + name(i)));
        server().writeFile("/alice/" + name(i), text("server", i));
        setExactTime(server().storePath("/alice/" + name(i)), FIRST_SECOND + i, 500000000);
    }
    run(*a);
    run(*b);
    for (int i = 0; i < FILES; ++i)
        EXPECT_EQ(text("server", i), readAll(a->path(name(i)))) << name(i);
    expectSettled("server", "client");
    expectQuietRound();
    expectSettled("server", "client");
}

} // namespace
} // namespace twoclient
