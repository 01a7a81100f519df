// https test servers and the client's TLS set-up that trusts them. The
// connector builds its client context from "clientca.pem" (the one trusted
// authority) and "clientcert.pem" in the working directory, as beside an
// installed program.
#pragma once

#include "CVConnector.h"
#include "TestPki.h"
#include "TestServer.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <stdexcept>
#include <string>

#include <unistd.h>

namespace testfiles {

// Writes ca's certificate and a client certificate that ca signs into
// folder (which must exist) as "clientca.pem" and "clientcert.pem".
inline void writeClientTrust(testsrv::TestPki& pki, const testsrv::CertFiles& ca, const std::string& folder) {
    const testsrv::CertFiles client = pki.issueServerCert(ca, "client");
    Poco::File(ca.cert).copyTo(folder + "/clientca.pem");
    Poco::File(client.cert).copyTo(folder + "/clientcert.pem");
}

// Sets up the process's client TLS context from the files in folder, with
// the verification mode given; the working directory is restored.
inline void initClientTls(const std::string& folder, const std::string& verify = "VERIFY_STRICT",
                          const std::string& level = "CLIENT_USE") {
    const std::string previous = Poco::Path::current();
    if (::chdir(folder.c_str()) != 0)
        throw std::runtime_error("cannot enter " + folder);
    try {
        Cirvault::CVConnector::initSSL(level, verify);
    } catch (...) {
        (void)::chdir(previous.c_str());
        throw;
    }
    if (::chdir(previous.c_str()) != 0)
        throw std::runtime_error("cannot return to " + previous);
}

// Options of a test server that speaks https with cert.
inline testsrv::ServerOptions httpsOptions(const testsrv::CertFiles& cert) {
    testsrv::ServerOptions options;
    options.https = true;
    options.certFile = cert.cert;
    options.keyFile = cert.key;
    return options;
}

// The usual case: in folder (which must exist) a CA "testca" and a server
// certificate it signs; the client trusts that CA alone. Answers the
// options of a test server the client trusts.
inline testsrv::ServerOptions trustedHttpsOptions(const std::string& folder) {
    testsrv::TestPki pki(folder);
    const testsrv::CertFiles ca = pki.createCA("testca");
    const testsrv::CertFiles cert = pki.issueServerCert(ca, "server");
    writeClientTrust(pki, ca, folder);
    initClientTls(folder);
    return httpsOptions(cert);
}

} // namespace testfiles
