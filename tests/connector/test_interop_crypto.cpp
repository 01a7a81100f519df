// The interoperable encryption must stay readable by an outside program: the
// openssl command decrypts it with the documented passphrase, salt and IV.
#include "CVConnectorUtil.h"
#include "common/InteropDecrypt.h"

#include "TestPki.h"

#include <Poco/Base64Decoder.h>
#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <gtest/gtest.h>

#include <sstream>

using Cirvault::Utility::encryptAESInterOp;
using Cirvault::Utility::INTEROP_IV;
using Cirvault::Utility::INTEROP_SALT;
using testfiles::hex;
using testfiles::opensslDecrypt;

namespace {

// Reads through istreambuf_iterator, which takes raw bytes. Formatted reading would skip bytes
// that look like white space, and the sizes checked below would be wrong.
std::string base64Decode(const std::string& text) {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    return std::string(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
}

TEST(InteropEncryption, OpensslDecryptsWithTheDocumentedParameters) {
    // The lengths matter for a cipher with 16-byte blocks: nothing, less than a block, exactly one
    // block and many blocks. The last text also has multi-byte UTF-8 characters, which must
    // survive unchanged.
    const std::vector<std::string> texts = {
        "",
        "hello",
        "0123456789abcdef",
        "<config><url>https://files.example.com</url><profile>alice</profile></config>\n",
        std::string(300, 'x') + "\xC3\xA9\xE6\x97\xA5 end",
    };
    for (const auto& text : texts) {
        const std::string encrypted = encryptAESInterOp(text, "s3cret passphrase");
        EXPECT_EQ(text, opensslDecrypt(encrypted, "s3cret passphrase")) << text;
    }
}

TEST(InteropEncryption, KeyIsMd5OfPassphraseAndSalt) {
    // With one iteration the derived 16-byte key is MD5(passphrase + salt).
    Poco::MD5Engine md5;
    // Passing the key with -K skips openssl's own derivation from a passphrase, so this fixes the
    // derivation itself: passphrase first, then salt. The added newline ends the Base64 line for
    // -a, as short output has none.
    md5.update("pw" + INTEROP_SALT);
    const std::string key = Poco::DigestEngine::digestToHex(md5.digest());
    const std::string encrypted = encryptAESInterOp("explicit key check", "pw");
    EXPECT_EQ("explicit key check",
              testsrv::TestPki::openssl({"enc", "-d", "-aes-128-cbc", "-a", "-K", key, "-iv", hex(INTEROP_IV)},
                                        encrypted + "\n"));
}

TEST(InteropEncryption, SizesPaddingAndLineBreaks) {
    EXPECT_EQ(8u, INTEROP_SALT.size());
    EXPECT_EQ(16u, INTEROP_IV.size());
    // Padding adds 1 to 16 bytes, so a full block gains another: 0 bytes become 16, 16 become 32,
    // and 17 also become 32.
    EXPECT_EQ(16u, base64Decode(encryptAESInterOp("", "p")).size());
    EXPECT_EQ(32u, base64Decode(encryptAESInterOp(std::string(16, 'a'), "p")).size());
    EXPECT_EQ(32u, base64Decode(encryptAESInterOp(std::string(17, 'a'), "p")).size());

    // 200 bytes are padded to 208, which is 280 Base64 characters and too long for one line.
    // "short" gives 16 bytes, or 24 characters, and stays on one line.
    const std::string longText = encryptAESInterOp(std::string(200, 'z'), "p");
    EXPECT_NE(std::string::npos, longText.find('\n')); // Base64 with line breaks
    EXPECT_EQ(std::string::npos, encryptAESInterOp("short", "p").find('\n'));
}

// Salt and IV are fixed, so equal input must give equal output. A random salt would break this and
// the outside program's way of decrypting.
TEST(InteropEncryption, DeterministicPerTextAndPassphrase) {
    EXPECT_EQ(encryptAESInterOp("same", "pw"), encryptAESInterOp("same", "pw"));
    EXPECT_NE(encryptAESInterOp("same", "pw"), encryptAESInterOp("same", "pw2"));
    EXPECT_NE(encryptAESInterOp("same", "pw"), encryptAESInterOp("same!", "pw"));
}

} // namespace
