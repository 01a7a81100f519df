// TLS callbacks of the connector, installed by CVConnector::initSSL.
#pragma once

#include "RecordList.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>
#include <Poco/Net/VerificationErrorArgs.h>

#include <string>
#include <vector>

namespace Cirvault {

// Told about certificates that failed verification in the events it is
// attached to: logs the error on "root" and leaves it fatal (never marks it
// ignored), so a bad certificate is always refused.
class CVConnectorCertificateHandler : public Poco::Net::InvalidCertificateHandler {
public:
    explicit CVConnectorCertificateHandler(bool handleErrorsOnServerSide);
    ~CVConnectorCertificateHandler() override;

    void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& args) override;
};

// Supplies the passphrase of the client's private key: the settings value
// SSL_KEY_PASSPHRASE_KEY of the settings record, DEFAULT_SSL_KEY_PASSPHRASE
// when there is no record or the key is absent. Read at every request, so a
// changed setting takes effect at the next key load.
class CVConnectorClientPrivateKeyResponseHandler : public Poco::Net::PrivateKeyPassphraseHandler {
public:
    explicit CVConnectorClientPrivateKeyResponseHandler(bool onServerSide, RecordPtr settings = nullptr);
    ~CVConnectorClientPrivateKeyResponseHandler() override;

    void onPrivateKeyRequested(const void* sender, std::string& privateKey) override;

private:
    RecordPtr m_settings;
};

// A client TLS context that always verifies server certificates, with the
// protocol level and files of the last initSSL: the installed context when
// it verifies, else a second one initSSL built beside it. Null before the
// first initSSL. For requests that must never go out unverified, whatever
// the user chose for the rest (the update manifest).
Poco::Net::Context::Ptr strictClientContext();

// The TLS files missing from the working directory, in the order
// certificate file ("clientcert.pem"), CA file ("clientca.pem").
// CVConnector::initSSL leaves the missing ones out, with a warning: without
// the CA file no server certificate passes a strict check, so https servers
// cannot be reached while plain http works. A file that is there but
// cannot be loaded still makes initSSL throw.
std::vector<std::string> missingTlsFiles();

// What the last initSSL left out: the missing TLS files and the folder it
// looked in (nothing before the first initSSL).
struct TlsSetUp {
    std::vector<std::string> missing;
    std::string folder;
};
TlsSetUp lastTlsSetUp();

} // namespace Cirvault
