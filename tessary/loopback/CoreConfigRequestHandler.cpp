#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "CVConnectorUtil.h"
#include "CVDefs.h"
#include "FSAppRunner.h"
#include "FSUtil.h"
#include "Variant.h"

#include <Poco/Net/HTTPServerResponse.h>

#include <stdexcept>

namespace Orvane {
namespace Sync {

namespace {

// A text of the settings file, or the default when the file has none; an
// entry of another type throws.
std::string settingText(Data::VariantRow& config, const std::string& key, const std::string& fallback) {
    return config.hasField(key) ? config[key].getString() : fallback;
}

bool settingFlag(Data::VariantRow& config, const std::string& key, bool fallback) {
    return config.hasField(key) ? config[key].getBool() : fallback;
}

// The add-in's word from the settings file, else the default; a word that
// is not nine lower-case letters throws (the add-in could never match it).
std::string handoverWord(Data::VariantRow& config) {
    const std::string word = settingText(config, Loopback::CONFIG_HANDOVER_WORD_KEY,
                                         Loopback::DEFAULT_CONFIG_HANDOVER_WORD);
    bool valid = word.size() == 9;
    for (char c : word)
        valid = valid && c >= 'a' && c <= 'z';
    if (!valid)
        throw std::runtime_error("the settings entry " + Loopback::CONFIG_HANDOVER_WORD_KEY +
                                 " is not nine lower-case letters");
    return word;
}

void element(std::string& out, const std::string& name, const std::string& value) {
    out += "<" + name + ">" + escapeXml(value) + "</" + name + ">";
}

} // namespace

// Hands the account and connection settings, the session cookies among
// them, to the office add-in, encrypted under a passphrase that only a
// program knowing the request's seed, the client id and the add-in's word
// can rebuild. The record is built and encrypted before anything is sent,
// so every failure is a refusal rather than an empty answer.
void CoreConfigRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                             Poco::Net::HTTPServerResponse& response) {
    std::string body;
    try {
        const std::string seed = Loopback::queryOf(request).get("seed");
        FSAppRunner& engine = *Loopback::gAppRunner;
        // Read at each request: the user may have changed the file.
        Data::VariantRow config = engine.getClientConfig();
        const std::string sslLevel = settingText(config, "ssllevel", "CLIENT_USE");
        const std::string sslVerify = settingText(config, "sslverify", "VERIFY_STRICT");
        const std::string language = settingText(config, "language", "english");
        const bool lockOnEdit = settingFlag(config, "officehelperlockonedit", true);
        const bool disabled = settingFlag(config, "officehelperdisabled", false);
        const std::string word = handoverWord(config);
        if (disabled) {
            Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
            return;
        }

        const RecordList settings = engine.getSettings();
        const std::string clientId =
            (!settings.empty() && settings[0]) ? settings[0]->get(Cirvault::RMC_CLIENT_ID, "") : std::string();
        if (clientId.empty())
            throw std::runtime_error("no client id for the configuration hand-over");

        std::string record = "<commands><data>";
        element(record, "profile", engine.getProfileName());
        element(record, "teamfolderdisplayname", engine.getTeamFolderName());
        element(record, "teamfolderusername", engine.getTeamFolderAccount());
        element(record, "networkfolderdisplayname", engine.getNetworkFolderName());
        element(record, "defaultlockstatus", lockOnEdit ? "1" : "0");
        element(record, "defaultreadlockstatus", "0");
        element(record, "ssllevel", sslLevel);
        element(record, "sslverify", sslVerify);
        element(record, "language", language);
        element(record, "apilevel", engine.getAPILevel());
        element(record, "extra", engine.getPackedCookies());
        element(record, "disableofficehelper", disabled ? "1" : "0");
        record += "</data></commands>";

        // Throws on failure.
        body = Cirvault::Utility::encryptAESInterOp(record, clientId + word + seed);
    } catch (...) {
        Loopback::logHandlerException();
        Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
        return;
    }
    Loopback::guardedReply([&] {
        response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
        response.setContentType("text/plain");
        response.send() << body;
    });
}

} // namespace Sync
} // namespace Orvane
