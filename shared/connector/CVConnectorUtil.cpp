/*
 * Encrypts one string with a passphrase-derived key and fixed settings, reporting failure of
 * whatever kind as a thrown int.
 */
#include "CVConnectorUtil.h"

#include <Poco/Crypto/Cipher.h>
#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/CipherKey.h>

#include <memory>

namespace Cirvault {
namespace Utility {

std::string encryptAESInterOp(const std::string& text, const std::string& passphrase) {
    try {
        Poco::Crypto::CipherFactory& factory = Poco::Crypto::CipherFactory::defaultFactory();
        Poco::Crypto::CipherKey key(INTEROP_CIPHER, passphrase, INTEROP_SALT, INTEROP_ITERATIONS, INTEROP_DIGEST);
        Poco::Crypto::CipherKey::ByteVec iv;
        iv.reserve(INTEROP_IV.size());
        for (unsigned char b : INTEROP_IV)
            iv.push_back(b);
        // This must follow the key's construction, which derives an IV of its own, and precede
        // createCipher, which works from the finished key.
        key.setIV(iv);
        std::unique_ptr<Poco::Crypto::Cipher> cipher(factory.createCipher(key));
        return cipher->encryptString(text, Poco::Crypto::Cipher::ENC_BASE64);
    } catch (...) {
        throw 42;
    }
}

} // namespace Utility
} // namespace Cirvault
