// TLS set-up of the connector and its TLS callbacks.
#include "CVConnectorNetwork.h"
#include "CVConnector.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/X509Certificate.h>
#include <Poco/NumberFormatter.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Cirvault {

namespace {
// Builds the client TLS contexts from a protocol level, a verification choice and two PEM files in
// the working directory, and installs one of them in Poco's SSLManager. initSSL does the work: it
// notes which files are missing, makes the contexts, installs one with the two handlers, then
// publishes the outcome in file-level variables. strictClientContext, lastTlsSetUp and
// certificatesVerified read those variables, which a mutex and an atomic guard against a
// concurrent initSSL.
const std::string CLIENT_CERT_FILE = "clientcert.pem";
const std::string CLIENT_CA_FILE = "clientca.pem";
const std::string CIPHER_LIST = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
const int VERIFICATION_DEPTH = 9;

// The match is exact and case-sensitive; a level not listed, an empty one included, gets
// TLSV1_CLIENT_USE.
Poco::Net::Context::Usage usageFromLevel(const std::string& level) {
    if (level == "TLSV1_3_CLIENT_USE")
        return Poco::Net::Context::TLSV1_3_CLIENT_USE;
    if (level == "TLSV1_2_CLIENT_USE")
        return Poco::Net::Context::TLSV1_2_CLIENT_USE;
    if (level == "TLSV1_1_CLIENT_USE")
        return Poco::Net::Context::TLSV1_1_CLIENT_USE;
    if (level == "CLIENT_USE")
        return Poco::Net::Context::CLIENT_USE;
    return Poco::Net::Context::TLSV1_CLIENT_USE;
}
} // namespace

CVConnectorCertificateHandler::CVConnectorCertificateHandler(bool handleErrorsOnServerSide)
    : Poco::Net::InvalidCertificateHandler(handleErrorsOnServerSide) {}

CVConnectorCertificateHandler::~CVConnectorCertificateHandler() = default;

void CVConnectorCertificateHandler::onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& args) {
    Poco::Logger::get("root").error(
        "onInvalidCertificate : Certificate verification failed: " + args.errorMessage() + " (error " +
        Poco::NumberFormatter::format(args.errorNumber()) + ", depth " +
        Poco::NumberFormatter::format(args.errorDepth()) + ", subject " + args.certificate().subjectName() +
        ", issuer " + args.certificate().issuerName() + ")");
    args.setIgnoreError(false);
}

CVConnectorClientPrivateKeyResponseHandler::CVConnectorClientPrivateKeyResponseHandler(bool onServerSide,
                                                                                       RecordPtr settings)
    : Poco::Net::PrivateKeyPassphraseHandler(onServerSide), m_settings(std::move(settings)) {}

CVConnectorClientPrivateKeyResponseHandler::~CVConnectorClientPrivateKeyResponseHandler() = default;

void CVConnectorClientPrivateKeyResponseHandler::onPrivateKeyRequested(const void*, std::string& privateKey) {
    if (m_settings)
        privateKey = m_settings->get(SSL_KEY_PASSPHRASE_KEY, DEFAULT_SSL_KEY_PASSPHRASE);
    else
        privateKey = DEFAULT_SSL_KEY_PASSPHRASE;
}

namespace {
// Set by initSSL: whether the installed context checks certificates.
std::atomic<bool> gCertificatesVerified{true};
// Set by initSSL: a context that checks certificates.
std::mutex gStrictContextMutex;
Poco::Net::Context::Ptr gStrictContext;
// Guarded by gStrictContextMutex like the context above, so a reader sees both fields from the
// same initSSL.
TlsSetUp gTlsSetUp;

// The working directory without the trailing "/" Poco gives it.
std::string workingFolder() {
    std::string folder = Poco::Path::current();
    // The size test keeps the root folder: "/opt/app/" becomes "/opt/app", while "/" stays "/".
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}
} // namespace

Poco::Net::Context::Ptr strictClientContext() {
    // The Ptr is copied under the lock and holds its own reference, so the context stays alive for
    // the caller even if a later initSSL replaces it.
    std::lock_guard<std::mutex> lock(gStrictContextMutex);
    return gStrictContext;
}

// Gives true before the first initSSL as well. The flag is not covered by the mutex, so during an
// initSSL it can already be new while strictClientContext still returns the old context.
bool CVConnector::certificatesVerified() { return gCertificatesVerified; }

TlsSetUp lastTlsSetUp() {
    std::lock_guard<std::mutex> lock(gStrictContextMutex);
    return gTlsSetUp;
}

std::vector<std::string> missingTlsFiles() {
    std::vector<std::string> missing;
    for (const std::string& file : {CLIENT_CERT_FILE, CLIENT_CA_FILE}) {
        // The names are relative, so the result depends on the working directory at the time of
        // the call.
        if (!Poco::File(file).exists())
            missing.push_back(file);
    }
    return missing;
}

void CVConnector::initSSL(const std::string& sslLevel, const std::string& sslVerify, RecordPtr settings) {
    Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> passphraseHandler =
        new CVConnectorClientPrivateKeyResponseHandler(true, settings);
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> certificateHandler = new CVConnectorCertificateHandler(true);

    // Only this exact text turns the check off; any other value gives VERIFY_STRICT.
    const bool verifyNone = sslVerify == "VERIFY_NONE";
    const std::vector<std::string> missing = missingTlsFiles();
    // Gives the name back when the file exists and an empty string when it is missing, which makes
    // Poco skip that file instead of throwing on it.
    auto present = [&missing](const std::string& file) {
        return std::find(missing.begin(), missing.end(), file) == missing.end() ? file : std::string();
    };
    const std::string certificateFile = present(CLIENT_CERT_FILE), caFile = present(CLIENT_CA_FILE);
    auto makeContext = [&](Poco::Net::Context::VerificationMode mode) {
        return Poco::Net::Context::Ptr(new Poco::Net::Context(usageFromLevel(sslLevel), "", certificateFile, caFile,
                                                              mode, VERIFICATION_DEPTH, false, CIPHER_LIST));
    };
    Poco::Net::Context::Ptr context =
        makeContext(verifyNone ? Poco::Net::Context::VERIFY_NONE : Poco::Net::Context::VERIFY_STRICT);
    // When verifying, both pointers share one context; otherwise a second one is made with the
    // same level and files.
    Poco::Net::Context::Ptr strict = verifyNone ? makeContext(Poco::Net::Context::VERIFY_STRICT) : context;

    // Both contexts are complete before anything is installed or published: if building one
    // throws, the flag, the strict context and the set-up notes keep their earlier values.
    Poco::Net::SSLManager::instance().initializeClient(passphraseHandler, certificateHandler, context);
    gCertificatesVerified = !verifyNone;
    {
        std::lock_guard<std::mutex> lock(gStrictContextMutex);
        gStrictContext = strict;
        gTlsSetUp = TlsSetUp{missing, workingFolder()};
    }

    // With both files missing the list reads "clientcert.pem, clientca.pem". A missing certificate
    // file alone adds no remark about https, as checking a server needs only the CA file.
    if (!missing.empty()) {
        std::string names;
        for (const std::string& file : missing)
            names += (names.empty() ? "" : ", ") + file;
        Poco::Logger::get("root").warning("initSSL : TLS files missing from " + workingFolder() + ": " + names +
                                          (caFile.empty() ? " (https servers cannot be verified)" : ""));
    }
    if (verifyNone) {
        Poco::Logger::get("root").warning(
            "initSSL : Server certificates are not verified (VERIFY_NONE): any server, genuine or not, is accepted");
    }
}

} // namespace Cirvault
