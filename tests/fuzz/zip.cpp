// Zip archives (the translation archives): the input is written to a file,
// loaded as an archive, listed, and every member read plainly and as gzip
// data. Failures are the view's documented exceptions: std::runtime_error for
// a file it cannot load, and the zip, inflate and size-check exceptions of
// Poco (all below std::exception).
#include "FuzzSupport.h"

#include "CVConnectorVirtualFS.h"

#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietLogging();
    return 0;
}

namespace {

// The installed zip reader allocates, in one piece, the length a zip64 end
// record announces, before it reads the record. A length past the end of the
// file makes that allocation fail with std::bad_alloc, which the view's
// callers catch like any load failure; under the address sanitizer, though,
// a failed allocation of that size ends the process instead of throwing. Such
// inputs are left out here: the reader is not part of this program, and the
// allocation happens before any of our code sees a byte.
bool announcesMoreThanItHolds(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t signature[4] = {'P', 'K', 6, 6};
    for (std::size_t at = 0; at + 4 <= size; ++at) {
        if (std::memcmp(data + at, signature, 4) != 0)
            continue;
        // A length cut off by the end of the input reads with zeros for its
        // missing bytes, as the reader's own buffer does.
        std::uint64_t length = 0;
        for (int i = 7; i >= 0; --i) {
            const std::size_t pos = at + 4 + static_cast<std::size_t>(i);
            length = (length << 8) | (pos < size ? data[pos] : 0);
        }
        if (length > size)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (announcesMoreThanItHolds(data, size))
        return 0;
    static fuzzsupport::ScratchFile file("zip");
    file.write(data, size);

    Cirvault::VirtualFS vfs;
    std::vector<std::string> members;
    try {
        vfs.setArchive(file.path());
        vfs.getArchiveMembers(members, "");
        std::vector<std::string> poMembers;
        vfs.getArchiveMembers(poMembers, "*.po");
    } catch (const std::exception&) {
        return 0;
    }
    for (const std::string& member : members) {
        try {
            std::ostringstream out;
            unsigned int length = 0;
            vfs.readFile(member, out, length);
            fuzzsupport::require(out.str().size() == length, "the size told is the size read");
        } catch (const std::exception&) {
        }
        try {
            std::ostringstream out;
            unsigned int length = 0;
            vfs.readFileGZ(member, out, length);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
