// Test certificates made at run time with the openssl command: certificate
// authorities and server certificates for 127.0.0.1 and localhost. Nothing
// here is ever committed.
#pragma once

#include <string>
#include <vector>

namespace testsrv {

struct CertFiles {
    std::string cert; // PEM certificate
    std::string key;  // PEM private key, no passphrase
};

class TestPki {
public:
    // Files go to dir, which must exist.
    explicit TestPki(std::string dir);

    // A self-signed certificate authority; files name.pem and name.key.
    CertFiles createCA(const std::string& name);
    // A certificate for 127.0.0.1 and localhost signed by ca; files
    // name.pem and name.key.
    CertFiles issueServerCert(const CertFiles& ca, const std::string& name);
    // Like createCA, with the key encrypted under passphrase.
    CertFiles createEncryptedKeyCert(const std::string& name, const std::string& passphrase);

    const std::string& dir() const { return m_dir; }

    // Runs openssl with args (input on its stdin) and answers what it wrote
    // to stdout; throws std::runtime_error with its messages when it fails.
    static std::string openssl(const std::vector<std::string>& args, const std::string& input = std::string());

private:
    std::string m_dir;
};

} // namespace testsrv
