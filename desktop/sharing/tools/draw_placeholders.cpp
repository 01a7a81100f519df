// Writes a placeholder PNG picture under each name given, into each folder
// given after "--":
//
//   desktop_draw_placeholders name.png ... -- folder ...
//
// A placeholder is a small grey square with a darker frame: the sharing and
// properties windows load their icons by file name, and a plain picture
// keeps them readable until the real icons are drawn.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int SIZE = 16;

void put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void chunk(std::string& png, const char* type, const std::string& data) {
    put32(png, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    put32(png, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

std::string placeholderPng() {
    std::string raw;
    for (int y = 0; y < SIZE; ++y) {
        raw.push_back(0); // no filter
        for (int x = 0; x < SIZE; ++x) {
            const bool frame = x == 0 || y == 0 || x == SIZE - 1 || y == SIZE - 1;
            const char grey = static_cast<char>(frame ? 0x80 : 0xd0);
            raw.append(3, grey);
            raw.push_back(static_cast<char>(0xff));
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);

    std::string header;
    put32(header, SIZE);
    put32(header, SIZE);
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, no filter, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names, folders;
    bool inFolders = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            inFolders = true;
        else
            (inFolders ? folders : names).push_back(arg);
    }
    if (names.empty() || folders.empty()) {
        std::fprintf(stderr, "usage: %s name.png ... -- folder ...\n", argv[0]);
        return 2;
    }
    const std::string png = placeholderPng();
    for (const std::string& folder : folders) {
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            FILE* f = std::fopen(path.c_str(), "wb");
            const bool ok = f && std::fwrite(png.data(), 1, png.size(), f) == png.size();
            if (f && std::fclose(f) != 0)
                return 1;
            if (!ok) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
