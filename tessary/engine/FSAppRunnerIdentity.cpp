// FSAppRunner: the client's identity (friendly name and client id) and the
// seams through which tests give the machine's node name and the
// administrator defaults.
#include "FSAppRunner.h"
#include "FSAppRunnerShared.h"

#include "CVConnectorDefaultCfg.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Random.h>
#include <Poco/UUIDGenerator.h>

#include <mutex>

namespace Orvane {
namespace Sync {

const std::string gMyHostNames[16] = {
    "andromeda", "antlia",   "aquila",     "ara",       "auriga", "bootes", "caelum",  "canis",
    "carina",    "cassiopeia", "centaurus", "draco",    "lyra",   "orion",  "pavo",    "pegasus",
};

namespace {

// Holds the client id, a UUID; not the machine's host name.

std::mutex& identitySeamMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::string()>& nodeNameSource() {
    static std::function<std::string()> source;
    return source;
}

std::function<FSAppRunner::AdminDefaults()>& adminDefaultsSource() {
    static std::function<FSAppRunner::AdminDefaults()> source;
    return source;
}

FSAppRunner::AdminDefaults machineAdminDefaults() {
    Cirvault::CVDefaultCfg defaults;
    std::vector<std::string> keys;
    defaults.getAllKeys(keys);
    FSAppRunner::AdminDefaults out;
    for (const std::string& key : keys)
        out.emplace_back(key, defaults.getExpandedString(key));
    return out;
}

// The ASCII letters and digits of a node name, in order.
std::string lettersAndDigits(const std::string& name) {
    std::string out;
    for (char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += c;
    }
    return out;
}

// A pool name picked at random followed by three random numbers.
std::string randomFriendlyName() {
    Poco::Random random(256);
    random.seed();
    std::string name = gMyHostNames[random.next() & 0xF];
    for (int i = 0; i < 3; ++i)
        name += std::to_string(random.next());
    return name;
}

} // namespace

void FSAppRunner::setNodeNameSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> lock(identitySeamMutex());
    nodeNameSource() = std::move(source);
}

std::string FSAppRunner::nodeName() {
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> lock(identitySeamMutex());
        source = nodeNameSource();
    }
    if (source)
        return source();
    try {
        return Poco::Environment::nodeName();
    } catch (const Poco::Exception& e) {
        // Without a node name the friendly name comes from the name pool.
        Poco::Logger::root().error("Cannot read the node name: " + e.displayText());
        return std::string();
    }
}

void FSAppRunner::setAdminDefaultsSource(std::function<AdminDefaults()> source) {
    std::lock_guard<std::mutex> lock(identitySeamMutex());
    adminDefaultsSource() = std::move(source);
}

FSAppRunner::AdminDefaults FSAppRunner::adminDefaults() {
    std::function<AdminDefaults()> source;
    {
        std::lock_guard<std::mutex> lock(identitySeamMutex());
        source = adminDefaultsSource();
    }
    return source ? source() : machineAdminDefaults();
}

void FSAppRunner::updateIDs() {
    if (m_syncDB->getConfigValue(CONFIG_SECTION, FRIENDLY_NAME_ROW, "").empty()) {
        std::string name = lettersAndDigits(nodeName());
        if (name.empty())
            name = randomFriendlyName();
        m_syncDB->setConfigValue(CONFIG_SECTION, FRIENDLY_NAME_ROW, name);
    }
    if (m_syncDB->getConfigValue(CONFIG_SECTION, CLIENT_ID_ROW, "").empty())
        m_syncDB->setConfigValue(CONFIG_SECTION, CLIENT_ID_ROW,
                                 Poco::UUIDGenerator::defaultGenerator().createOne().toString());
    Poco::Logger& log = Poco::Logger::root();
    log.information("Friendly Name: " + m_syncDB->getConfigValue(CONFIG_SECTION, FRIENDLY_NAME_ROW, ""));
    log.information("Client ID: " + m_syncDB->getConfigValue(CONFIG_SECTION, CLIENT_ID_ROW, ""));
}

} // namespace Sync
} // namespace Orvane
