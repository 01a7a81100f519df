/*
 * Makes keys and certificates in one folder by running the openssl command as a child process. The
 * creating methods build argument lists and pass them to openssl(), which throws when the command
 * exits with anything but 0, so paths are returned only after openssl reported success. A
 * certificate authority has to exist before issueServerCert(), which signs with its files. Paths
 * are built from the given name, so using a name again points to the same files.
 */
#include "TestPki.h"

#include <Poco/NumberFormatter.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/Random.h>
#include <Poco/StreamCopier.h>

#include <fstream>
#include <stdexcept>

namespace testsrv {

namespace {
// Makes req generate a fresh P-256 key in the same call that writes the certificate or the
// request.
const std::vector<std::string> EC_KEY = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TestPki::TestPki(std::string dir) : m_dir(std::move(dir)) {}

std::string TestPki::openssl(const std::vector<std::string>& args, const std::string& input) {
    Poco::Pipe inPipe;
    Poco::Pipe outPipe;
    Poco::Pipe errPipe;
    Poco::ProcessHandle handle = Poco::Process::launch("openssl", args, &inPipe, &outPipe, &errPipe);
    {
        Poco::PipeOutputStream in(inPipe);
        in << input;
    }
    // Ends the child's stdin. A command that reads its input to the end would otherwise keep
    // waiting, and so would the reads below.
    inPipe.close(Poco::Pipe::CLOSE_WRITE);
    // openssl writes little to stderr, so reading the two one after the
    // other cannot block it.
    std::string output;
    std::string errors;
    Poco::PipeInputStream out(outPipe);
    Poco::StreamCopier::copyToString(out, output);
    Poco::PipeInputStream err(errPipe);
    Poco::StreamCopier::copyToString(err, errors);
    // Both pipes have reached their end here, so the child is no longer held up by unread output
    // when its exit code is collected.
    const int rc = handle.wait();
    if (rc != 0) {
        std::string cmd = "openssl";
        for (const auto& a : args)
            cmd += " " + a;
        throw std::runtime_error(cmd + " failed (" + std::to_string(rc) + "): " + errors + output);
    }
    return output;
}

CertFiles TestPki::createCA(const std::string& name) {
    CertFiles ca{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key"};
    openssl(concat({"req", "-x509"}, concat(EC_KEY, {"-nodes", "-keyout", ca.key, "-out", ca.cert, "-days", "30",
                                                      "-subj", "/CN=" + name, "-addext",
                                                      "basicConstraints=critical,CA:TRUE", "-addext",
                                                      "keyUsage=critical,keyCertSign,cRLSign"})));
    return ca;
}

CertFiles TestPki::issueServerCert(const CertFiles& ca, const std::string& name) {
    CertFiles leaf{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key"};
    const std::string csr = m_dir + "/" + name + ".csr";
    const std::string ext = m_dir + "/" + name + ".ext";
    {
        std::ofstream out(ext);
        out << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
               "basicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth,clientAuth\n";
    }
    openssl(concat({"req", "-new"}, concat(EC_KEY, {"-nodes", "-keyout", leaf.key, "-out", csr, "-subj",
                                                     "/CN=127.0.0.1"})));
    Poco::Random random;
    random.seed();
    // The random serial keeps certificates of one authority apart; setting the lowest bit rules
    // out zero, so 0 becomes 1 and 6 becomes 7.
    openssl({"x509", "-req", "-in", csr, "-CA", ca.cert, "-CAkey", ca.key, "-set_serial",
             Poco::NumberFormatter::format(random.next() | 1u), "-out", leaf.cert, "-days", "30", "-extfile", ext});
    return leaf;
}

CertFiles TestPki::createEncryptedKeyCert(const std::string& name, const std::string& passphrase) {
    CertFiles files{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key"};
    // The key is first made without a passphrase, then pkey writes the encrypted copy that the
    // result names.
    const std::string plainKey = m_dir + "/" + name + ".plain.key";
    openssl(concat({"req", "-x509"}, concat(EC_KEY, {"-nodes", "-keyout", plainKey, "-out", files.cert, "-days",
                                                      "30", "-subj", "/CN=" + name})));
    openssl({"pkey", "-in", plainKey, "-out", files.key, "-aes-128-cbc", "-passout", "pass:" + passphrase});
    return files;
}

} // namespace testsrv
