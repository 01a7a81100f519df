// Zip archives (the translation archives): the input is written to a file,
// loaded as an archive, listed, and every member read plainly and as gzip
// data. Failures are the view's documented exceptions: std::runtime_error for
// a file it cannot load, and the zip, inflate and size-check exceptions of
// Poco (all below std::exception).
#include "FuzzSupport.h"

#include "CVConnectorVirtualFS.h"

#include <exception>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
