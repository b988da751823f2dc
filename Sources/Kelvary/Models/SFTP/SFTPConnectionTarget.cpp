/*
 * Builds, compares and serialises the identity of an SFTP connection. make() copies a host
 * profile's connection settings together with the login in use, and operator== decides whether two
 * such values mean the same connection. encodeJSON and decodeSFTPConnectionTarget work on the same
 * nine top-level keys, so a key added or renamed on one side must change on the other. Encoding
 * keeps texts as stored, so targets that compare equal can still give different JSON.
 */
#include "Kelvary/Models/SFTP/SFTPConnectionTarget.h"

#include "Kelvary/Models/Hosts/HostCoding.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Models/Common/UnicodeText.h"

namespace Kelvary {

// Keeps both logins: with "root" saved and "deploy" in use, username is "deploy" and savedUsername
// is "root", so a change of either makes a different target.
SFTPConnectionTarget SFTPConnectionTarget::make(const HostProfile& host, std::string username)
{
    SFTPConnectionTarget target;
    target.hostID = host.id;
    target.hostname = host.hostname;
    target.port = host.port;
    target.username = std::move(username);
    target.savedUsername = host.username;
    target.authentication = host.authenticationMethod;
    target.privateKeyPath = host.privateKeyPath;
    target.algorithmMode = host.algorithmMode;
    target.algorithms = host.customAlgorithms;
    return target;
}

// Texts go through canonicallyEqual because a letter such as é may be stored as one code point or
// as e plus a combining accent; plain == would then see a new connection in the same settings. A
// setting left out here would let two different connections pass as one.
bool operator==(const SFTPConnectionTarget& lhs, const SFTPConnectionTarget& rhs)
{
    return lhs.hostID == rhs.hostID && canonicallyEqual(lhs.hostname, rhs.hostname) && lhs.port == rhs.port &&
           canonicallyEqual(lhs.username, rhs.username) && canonicallyEqual(lhs.savedUsername, rhs.savedUsername) &&
           lhs.authentication == rhs.authentication && canonicallyEqual(lhs.privateKeyPath, rhs.privateKeyPath) &&
           lhs.algorithmMode == rhs.algorithmMode &&
           canonicallyEqual(lhs.algorithms.hostKeyAlgorithms, rhs.algorithms.hostKeyAlgorithms) &&
           canonicallyEqual(lhs.algorithms.publicKeyAlgorithms, rhs.algorithms.publicKeyAlgorithms) &&
           canonicallyEqual(lhs.algorithms.keyExchangeAlgorithms, rhs.algorithms.keyExchangeAlgorithms) &&
           canonicallyEqual(lhs.algorithms.ciphers, rhs.algorithms.ciphers);
}

nlohmann::ordered_json encodeJSON(const SFTPConnectionTarget& target)
{
    // Ordered all the way down: the host coding's own form of the algorithms sorts its keys.
    nlohmann::ordered_json algorithms;
    algorithms["hostKeyAlgorithms"] = target.algorithms.hostKeyAlgorithms;
    algorithms["publicKeyAlgorithms"] = target.algorithms.publicKeyAlgorithms;
    algorithms["keyExchangeAlgorithms"] = target.algorithms.keyExchangeAlgorithms;
    algorithms["ciphers"] = target.algorithms.ciphers;

    // ordered_json keeps insertion order, so moving these assignments changes the persisted key
    // order.
    nlohmann::ordered_json json;
    json["hostID"] = target.hostID.uuidString();
    json["hostname"] = target.hostname;
    json["port"] = target.port;
    json["username"] = target.username;
    json["savedUsername"] = target.savedUsername;
    json["authentication"] = rawValue(target.authentication);
    json["privateKeyPath"] = target.privateKeyPath;
    json["algorithmMode"] = rawValue(target.algorithmMode);
    json["algorithms"] = std::move(algorithms);
    return json;
}

// Reads go on after a failure, and the check before the return turns it into the result, so a
// partly filled target is not handed out.
Result<SFTPConnectionTarget, DecodingError> decodeSFTPConnectionTarget(const nlohmann::json& value)
{
    if (!value.is_object()) return fail(DecodingError("", "expected an object"));
    JSONObjectReader reader(value);
    SFTPConnectionTarget target;
    target.hostID = reader.requiredUUID("hostID");
    target.hostname = reader.requiredString("hostname");
    target.port = reader.requiredInt64("port");
    target.username = reader.requiredString("username");
    target.savedUsername = reader.requiredString("savedUsername");
    const std::string authentication = reader.requiredString("authentication");
    // The text is looked up only while no read has failed, so a missing key is not reported as an
    // unknown method.
    if (!reader.failed()) {
        if (auto method = authenticationMethodFromRawValue(authentication))
            target.authentication = *method;
        else
            reader.fail("authentication", "unknown authentication method");
    }
    target.privateKeyPath = reader.requiredString("privateKeyPath");
    const std::string mode = reader.requiredString("algorithmMode");
    if (!reader.failed()) {
        if (auto parsed = algorithmModeFromRawValue(mode))
            target.algorithmMode = *parsed;
        else
            reader.fail("algorithmMode", "unknown algorithm mode");
    }
    if (const nlohmann::json* member = reader.requiredMember("algorithms")) {
        if (!member->is_object()) {
            reader.fail("algorithms", "expected an object");
        } else {
            // An error inside the nested object is passed on under the "algorithms" key.
            auto algorithms = decodeCustomAlgorithms(*member);
            if (algorithms.ok())
                target.algorithms = std::move(algorithms.value());
            else
                reader.fail("algorithms", algorithms.error());
        }
    }
    if (reader.failed()) return fail(*reader.error());
    return target;
}

} // namespace Kelvary
