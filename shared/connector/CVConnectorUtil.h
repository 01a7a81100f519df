// Interoperable string encryption: a text encrypted so that a program outside
// the system can decrypt it with the passphrase and the fixed parameters
// below, for example:
//   openssl enc -d -aes-128-cbc -md md5 -a -pass pass:PASSPHRASE
//     -S 70656272696d6f78 -iv 3a915c07e248b61f7dc3259e60f40b8a
#pragma once

#include <array>
#include <string>

namespace Cirvault {
namespace Utility {

const std::string INTEROP_CIPHER = "aes-128-cbc";
const std::string INTEROP_DIGEST = "md5";
const int INTEROP_ITERATIONS = 1;
// Key-derivation salt (8 bytes).
const std::string INTEROP_SALT = "pebrimox";
// Initialisation vector (16 bytes); replaces the one the key derivation gives.
constexpr std::array<unsigned char, 16> INTEROP_IV = {0x3a, 0x91, 0x5c, 0x07, 0xe2, 0x48, 0xb6, 0x1f,
                                                      0x7d, 0xc3, 0x25, 0x9e, 0x60, 0xf4, 0x0b, 0x8a};

// Encrypts text with AES-128-CBC under a key derived from passphrase (MD5,
// INTEROP_SALT, one iteration) and INTEROP_IV; answers the cipher text in
// Base64 with line breaks. Any failure throws the int 42.
std::string encryptAESInterOp(const std::string& text, const std::string& passphrase);

} // namespace Utility
} // namespace Cirvault
