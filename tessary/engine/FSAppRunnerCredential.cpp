// FSAppRunner: the cipher of the stored credential, the seam through which
// tests make it fail, and the packed session cookies.
#include "FSAppRunner.h"

#include "CVConnector.h"
#include "CVConnectorUtil.h"

#include <Poco/Crypto/Cipher.h>
#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/CipherKey.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/UUID.h>
#include <Poco/UUIDGenerator.h>

#include <map>
#include <memory>
#include <mutex>

namespace Orvane {
namespace Sync {

namespace {

// The stored form of the credential; both programs read it, so none of these
// may change.
const char* const CREDENTIAL_CIPHER = "aes-256-cbc";
const char* const CREDENTIAL_DIGEST = "md5";
const int CREDENTIAL_ITERATIONS = 2000;

const char* const LOGIN_HASH_COOKIE = "orvane-login-hash";
const char* const LOGIN_SEED_COOKIE = "orvane-login-seed";
const char* const LOGIN_USER_COOKIE = "orvane-login-user";

// Salts whose derived key is kept: a program has one, tests a few.
const std::size_t KEPT_CREDENTIAL_KEYS = 8;

// The key of a salt, derived once: the settings are read (and the
// credential decrypted) at every status tick, and each derivation is 2000
// rounds of the digest. The key depends on the salt alone, so a kept one is
// the key derived anew.
Poco::Crypto::CipherKey credentialKey(const std::string& salt) {
    // Never destroyed: a thread still reading the settings while the
    // program exits finds them whole.
    static std::mutex& mutex = *new std::mutex;
    static std::map<std::string, Poco::Crypto::CipherKey>& kept =
        *new std::map<std::string, Poco::Crypto::CipherKey>;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = kept.find(salt);
        if (found != kept.end())
            return found->second;
    }
    const std::string passphrase =
        Poco::UUIDGenerator::defaultGenerator().createFromName(Poco::UUID::uri(), salt).toString();
    Poco::Crypto::CipherKey key(CREDENTIAL_CIPHER, passphrase, salt, CREDENTIAL_ITERATIONS, CREDENTIAL_DIGEST);
    std::lock_guard<std::mutex> lock(mutex);
    if (kept.size() >= KEPT_CREDENTIAL_KEYS)
        kept.clear();
    kept.emplace(salt, key);
    return key;
}

std::unique_ptr<Poco::Crypto::Cipher> credentialCipher(const std::string& salt) {
    return std::unique_ptr<Poco::Crypto::Cipher>(
        Poco::Crypto::CipherFactory::defaultFactory().createCipher(credentialKey(salt)));
}

std::mutex& cipherSeamMutex() {
    static std::mutex mutex;
    return mutex;
}

FSAppRunner::CredentialCipher& cipherSeam() {
    static FSAppRunner::CredentialCipher cipher;
    return cipher;
}

} // namespace

std::string encryptAES(const std::string& plain, const std::string& salt) {
    try {
        return credentialCipher(salt)->encryptString(plain, Poco::Crypto::Cipher::ENC_BASE64);
    } catch (...) {
        return std::string();
    }
}

std::string decryptAES(const std::string& cipherText, const std::string& salt) {
    try {
        return credentialCipher(salt)->decryptString(cipherText, Poco::Crypto::Cipher::ENC_BASE64);
    } catch (...) {
        return std::string();
    }
}

std::string encryptAESInterOp(const std::string& plain, const std::string& passphrase) {
    try {
        return Cirvault::Utility::encryptAESInterOp(plain, passphrase);
    } catch (...) {
        return std::string();
    }
}

std::string packCookies(std::shared_ptr<Cirvault::CVConnector> connector) {
    std::string hash, seed, user;
    if (connector) {
        for (const Poco::Net::HTTPCookie& cookie : connector->getCookies()) {
            if (cookie.getName() == LOGIN_HASH_COOKIE)
                hash = cookie.getValue();
            else if (cookie.getName() == LOGIN_SEED_COOKIE)
                seed = cookie.getValue();
            else if (cookie.getName() == LOGIN_USER_COOKIE)
                user = cookie.getValue();
        }
    }
    return hash + "#" + seed + "#" + user;
}

void FSAppRunner::setCredentialCipher(CredentialCipher cipher) {
    std::lock_guard<std::mutex> lock(cipherSeamMutex());
    cipherSeam() = std::move(cipher);
}

std::string FSAppRunner::encryptCredential(const std::string& plain, const std::string& salt) {
    CredentialCipher cipher;
    {
        std::lock_guard<std::mutex> lock(cipherSeamMutex());
        cipher = cipherSeam();
    }
    return cipher ? cipher(plain, salt) : encryptAES(plain, salt);
}

} // namespace Sync
} // namespace Orvane
