// What an outside program reads from the interoperable encryption: openssl
// decrypting with the documented key derivation (MD5, the fixed salt, one
// iteration) and the fixed IV.
#pragma once

#include "CVConnectorUtil.h"
#include "TestPki.h"

#include <string>

namespace testfiles {

template <typename Bytes>
std::string hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        out += digits[u >> 4];
        out += digits[u & 15];
    }
    return out;
}

// openssl's Base64 reader wants its input to end with a line break.
inline std::string opensslDecrypt(const std::string& base64, const std::string& passphrase) {
    return testsrv::TestPki::openssl({"enc", "-d", "-aes-128-cbc", "-md", "md5", "-a", "-pass", "pass:" + passphrase,
                                      "-S", hex(Cirvault::Utility::INTEROP_SALT), "-iv",
                                      hex(Cirvault::Utility::INTEROP_IV)},
                                     base64 + "\n");
}

} // namespace testfiles
