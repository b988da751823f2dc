// Test labels: cloud
// The cloud configuration file, written by Python's plistlib: the four values trimmed and checked in order
// (presence before format), template values refused, the service addresses limited to https or plain http to
// 127.0.0.1, and every unreadable file one error.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>

#include "Kelvary/Models/Cloud/CloudConfiguration.h"
#include "Support/PlistFiles.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using Kind = CloudConfigurationError::Kind;
using TestSupport::plistFromPython;
using TestSupport::plistOfStrings;

namespace {

// The starting point for the string tables below, which change a copy of it. It has to pass each
// rule itself, or a case could be refused for a reason other than the one it tests.
const std::map<std::string, std::string> valid = {
    {"GOOGLE_DESKTOP_CLIENT_ID", "1234-abc.apps.googleusercontent.com"},
    {"GOOGLE_DESKTOP_CLIENT_SECRET", "GOCSPX-secret-value"},
    {"FIREBASE_API_KEY", "AIzaSyExampleKey"},
    {"FIREBASE_PROJECT_ID", "corvane-sync"},
};

// Replaces a value or adds a new key. The service addresses are not in the valid map, so this is
// also how the cases bring them in.
std::map<std::string, std::string> with(const std::string& key, const std::string& value)
{
    auto values = valid;
    values[key] = value;
    return values;
}

// Leaves the key out altogether, as opposed to keeping it with a blank value. Both end in the same
// missingValue error.
std::map<std::string, std::string> without(const std::string& key)
{
    auto values = valid;
    values.erase(key);
    return values;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If parsing
// succeeds against expectation, the failure is recorded and a default error is returned, since
// there is no error to read.
CloudConfigurationError errorOf(const std::string& bytes)
{
    auto parsed = CloudConfiguration::parse(bytes);
    EXPECT_FALSE(parsed.ok());
    return parsed ? CloudConfigurationError{} : parsed.error();
}

} // namespace

TEST(CloudConfiguration, ValuesAreTrimmedAndKept)
{
    auto values = valid;
    // The white space stands at both ends and mixes spaces, a line feed and a tab. The next value
    // adds U+3000, the ideographic space, which is trimmed as well.
    values["GOOGLE_DESKTOP_CLIENT_ID"] = "  \n1234-abc.apps.googleusercontent.com\t";
    values["FIREBASE_PROJECT_ID"] = "\u3000corvane-sync \r\n";
    // A key the parser does not know must not make the file fail.
    values["UNRELATED"] = "ignored";
    auto parsed = CloudConfiguration::parse(plistOfStrings(values));
    ASSERT_TRUE(parsed.ok()) << parsed.error().description();
    EXPECT_EQ(parsed->googleDesktopClientID, "1234-abc.apps.googleusercontent.com");
    EXPECT_EQ(parsed->googleDesktopClientSecret, "GOCSPX-secret-value");
    EXPECT_EQ(parsed->firebaseAPIKey, "AIzaSyExampleKey");
    EXPECT_EQ(parsed->firebaseProjectID, "corvane-sync");
    // No service address was given, so all of them must equal the defaults. The line after this
    // one spells a default out, because comparing with CloudEndpoints{} alone would hold whatever
    // the defaults were.
    EXPECT_EQ(parsed->endpoints, CloudEndpoints{});
    EXPECT_EQ(parsed->endpoints.identityToolkitBase.toString(), "https://identitytoolkit.googleapis.com");
}

TEST(CloudConfiguration, EachRuleRefusesItsValue)
{
    const struct {
        const char* name;
        std::map<std::string, std::string> values;
        CloudConfigurationError error;
    } cases[] = {
        {"missing secret", without("GOOGLE_DESKTOP_CLIENT_SECRET"),
         CloudConfigurationError::missingValue("GOOGLE_DESKTOP_CLIENT_SECRET")},
        {"blank key", with("FIREBASE_API_KEY", " \n "), CloudConfigurationError::missingValue("FIREBASE_API_KEY")},
        // Presence comes before format: the bad client id is not reported.
        {"bad id and no project", [] {
             // with() and without() make one change each, so a lambda called on the spot builds
             // the map that has two faults.
             auto values = without("FIREBASE_PROJECT_ID");
             values["GOOGLE_DESKTOP_CLIENT_ID"] = "not-an-id";
             return values;
         }(),
         CloudConfigurationError::missingValue("FIREBASE_PROJECT_ID")},
        {"foreign client id", with("GOOGLE_DESKTOP_CLIENT_ID", "1234.apps.example.com"),
         CloudConfigurationError::of(Kind::invalidGoogleClientID)},
        {"client id suffix in capitals", with("GOOGLE_DESKTOP_CLIENT_ID", "1234.APPS.googleusercontent.com"),
         CloudConfigurationError::of(Kind::invalidGoogleClientID)},
        {"template client id", with("GOOGLE_DESKTOP_CLIENT_ID", "YOUR_CLIENT.apps.googleusercontent.com"),
         CloudConfigurationError::of(Kind::invalidGoogleClientID)},
        {"secret of 9", with("GOOGLE_DESKTOP_CLIENT_SECRET", "123456789"),
         CloudConfigurationError::of(Kind::invalidGoogleClientSecret)},
        // Ten code points, nine characters a person sees: "e" and a combining accent are one.
        {"secret of 9 characters in 10 scalars", with("GOOGLE_DESKTOP_CLIENT_SECRET", "12345678e\u0301"),
         CloudConfigurationError::of(Kind::invalidGoogleClientSecret)},
        {"template secret", with("GOOGLE_DESKTOP_CLIENT_SECRET", "YOUR_SECRET_HERE"),
         CloudConfigurationError::of(Kind::invalidGoogleClientSecret)},
        {"key prefix in another case", with("FIREBASE_API_KEY", "aizaSyExample"),
         CloudConfigurationError::of(Kind::invalidFirebaseAPIKey)},
        {"template key", with("FIREBASE_API_KEY", "AIzaYOUR_KEY"), CloudConfigurationError::of(Kind::invalidFirebaseAPIKey)},
        {"project with _", with("FIREBASE_PROJECT_ID", "corvane_sync"), CloudConfigurationError::of(Kind::invalidProjectID)},
        {"project with .", with("FIREBASE_PROJECT_ID", "corvane.sync"), CloudConfigurationError::of(Kind::invalidProjectID)},
        {"project with a space", with("FIREBASE_PROJECT_ID", "corvane sync"),
         CloudConfigurationError::of(Kind::invalidProjectID)},
        {"template project", with("FIREBASE_PROJECT_ID", "YOUR_PROJECT"), CloudConfigurationError::of(Kind::invalidProjectID)},
        {"plain http elsewhere", with("FIREBASE_SECURE_TOKEN_BASE_URL", "http://10.0.0.5:9099/securetoken.googleapis.com"),
         CloudConfigurationError::invalidEndpoint("FIREBASE_SECURE_TOKEN_BASE_URL")},
        {"plain http to a name", with("GOOGLE_TOKEN_BASE_URL", "http://localhost:8080"),
         CloudConfigurationError::invalidEndpoint("GOOGLE_TOKEN_BASE_URL")},
        {"a base with a query", with("FIREBASE_IDENTITY_TOOLKIT_BASE_URL", "https://example.com/?key=1"),
         CloudConfigurationError::invalidEndpoint("FIREBASE_IDENTITY_TOOLKIT_BASE_URL")},
        {"not a URL", with("GOOGLE_AUTHORIZATION_BASE_URL", "accounts"),
         CloudConfigurationError::invalidEndpoint("GOOGLE_AUTHORIZATION_BASE_URL")},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The map is first written as a real property list, so the whole way from file bytes to
        // error is tested.
        EXPECT_EQ(errorOf(plistOfStrings(entry.values)), entry.error);
    }
    // The key handed to missingValue appears in the message, which tells the reader which entry is
    // absent.
    EXPECT_EQ(CloudConfigurationError::missingValue("FIREBASE_API_KEY").description(), "Corvane 雲端設定缺少 FIREBASE_API_KEY。");
}

// The counterpart of the refusals: values that look unusual or sit right on a limit, and must
// still pass.
TEST(CloudConfiguration, OtherLettersDigitsAndServiceAddressesAreAccepted)
{
    auto values = valid;
    // Letters of other scripts, digits and hyphens are allowed in a project id, while "_", "." and
    // spaces are not.
    values["FIREBASE_PROJECT_ID"] = "同步-專案-2";
    values["GOOGLE_AUTHORIZATION_BASE_URL"] = "http://127.0.0.1:4000";
    // The trailing slash is dropped, so this address and the one above come out the same.
    values["GOOGLE_TOKEN_BASE_URL"] = "http://127.0.0.1:4000/";
    // Service addresses are trimmed like the other values, and a path after the port is kept.
    values["FIREBASE_IDENTITY_TOOLKIT_BASE_URL"] = " http://127.0.0.1:9099/identitytoolkit.googleapis.com ";
    values["FIRESTORE_API_ROOT"] = "https://firestore.example.org/v1";
    // Exactly 10 characters, the shortest secret accepted; the table above refuses 9.
    values["GOOGLE_DESKTOP_CLIENT_SECRET"] = "1234567890";
    auto parsed = CloudConfiguration::parse(plistOfStrings(values));
    ASSERT_TRUE(parsed.ok()) << parsed.error().description();
    EXPECT_EQ(parsed->firebaseProjectID, "同步-專案-2");
    EXPECT_EQ(parsed->endpoints.googleAuthorizationBase.toString(), "http://127.0.0.1:4000");
    EXPECT_EQ(parsed->endpoints.googleTokenBase.toString(), "http://127.0.0.1:4000");
    EXPECT_EQ(parsed->endpoints.identityToolkitBase.toString(), "http://127.0.0.1:9099/identitytoolkit.googleapis.com");
    // This address was not set, so it keeps its default while the others are replaced one by one.
    EXPECT_EQ(parsed->endpoints.secureTokenBase.toString(), "https://securetoken.googleapis.com");
    EXPECT_EQ(parsed->endpoints.firestoreAPIRoot.toString(), "https://firestore.example.org/v1");
}

TEST(CloudConfiguration, ValuesOfOtherTypesAndUnreadableFilesAreRefused)
{
    // The inside of a Python dictionary with three good values. Each case adds the braces and its
    // own FIREBASE_PROJECT_ID, so only that value, a service address or the form of the file can
    // be at fault.
    const std::string strings = "'GOOGLE_DESKTOP_CLIENT_ID': '1-a.apps.googleusercontent.com', "
                                "'GOOGLE_DESKTOP_CLIENT_SECRET': 'GOCSPX-secret', 'FIREBASE_API_KEY': 'AIzaKey'";
    // A required value of another type counts as missing and is not converted: 42 does not become
    // "42". A service address of another type is an error of its own and does not fall back to the
    // default. The root must be a dictionary, and the binary format is refused although its
    // content is good. In the entity row, a is ten letters and each later entity repeats the one
    // before ten times, so &e; stands for 100,000 letters; the document is refused instead of
    // being expanded into a project id.
    const struct {
        const char* name;
        std::string bytes;
        CloudConfigurationError error;
    } cases[] = {
        {"a number", plistFromPython("{" + strings + ", 'FIREBASE_PROJECT_ID': 42}"),
         CloudConfigurationError::missingValue("FIREBASE_PROJECT_ID")},
        {"a date", plistFromPython("{" + strings + ", 'FIREBASE_PROJECT_ID': datetime.datetime(2024, 5, 1)}"),
         CloudConfigurationError::missingValue("FIREBASE_PROJECT_ID")},
        {"a dictionary", plistFromPython("{" + strings + ", 'FIREBASE_PROJECT_ID': {'a': 'b'}}"),
         CloudConfigurationError::missingValue("FIREBASE_PROJECT_ID")},
        {"data", plistFromPython("{" + strings + ", 'FIREBASE_PROJECT_ID': b'corvane'}"),
         CloudConfigurationError::missingValue("FIREBASE_PROJECT_ID")},
        {"a service address that is no text",
         plistFromPython("{" + strings + ", 'FIREBASE_PROJECT_ID': 'p', 'FIRESTORE_API_ROOT': True}"),
         CloudConfigurationError::invalidEndpoint("FIRESTORE_API_ROOT")},
        {"an array at the root", plistFromPython("['GOOGLE_DESKTOP_CLIENT_ID']"),
         CloudConfigurationError::of(Kind::unreadableFile)},
        {"a binary property list", plistFromPython("{" + strings + ", 'FIREBASE_PROJECT_ID': 'p'}", "FMT_BINARY"),
         CloudConfigurationError::of(Kind::unreadableFile)},
        {"a damaged file", plistFromPython("{" + strings + ", 'FIREBASE_PROJECT_ID': 'p'}").substr(0, 200),
         CloudConfigurationError::of(Kind::unreadableFile)},
        {"not XML at all", "GOOGLE_DESKTOP_CLIENT_ID=1", CloudConfigurationError::of(Kind::unreadableFile)},
        {"an entity that expands forever",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]><plist><dict><key>FIREBASE_PROJECT_ID</key><string>&e;</string>"
         "</dict></plist>",
         CloudConfigurationError::of(Kind::unreadableFile)},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Empty bytes would mean that Python wrote nothing. Such a row might then be refused as
        // unreadable and pass without testing its input.
        ASSERT_FALSE(entry.bytes.empty());
        EXPECT_EQ(errorOf(entry.bytes), entry.error);
    }
}

TEST(CloudConfiguration, TheFileIsFoundWhereTheBuildOrTheEnvironmentPutIt)
{
    TestSupport::TemporaryDirectory folder;
    // The folder is new and nothing has been written to it, so the path does not exist. That gives
    // missingFile, which is kept apart from a file that exists but cannot be read.
    const auto missing = CloudConfiguration::load(folder.file("CorvaneCloudConfig.plist"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), CloudConfigurationError::of(Kind::missingFile));
    // The message also says that purely local features still work, so a missing file is not
    // presented as a failure of the whole program.
    EXPECT_EQ(missing.error().description(), "尚未加入 Corvane 雲端設定檔。純本機功能不受影響。");

    // The name differs from the default CorvaneCloudConfig.plist, so finding this file proves that
    // the variable was followed.
    TestSupport::writeFile(folder.file("named.plist"), plistOfStrings(valid));
    ::setenv(CloudConfiguration::environmentVariable, folder.file("named.plist").c_str(), 1);
    EXPECT_EQ(CloudConfiguration::resourcePath(), folder.file("named.plist"));
    // load() without a path has to run while the variable is set. The variable is cleared right
    // after it, before an assertion that can end the test, so a failure does not leave it set for
    // later tests.
    const auto loaded = CloudConfiguration::load();
    ::unsetenv(CloudConfiguration::environmentVariable);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->firebaseProjectID, "corvane-sync");

    // Without the variable: share/corvane beside the folder of this executable.
    const std::string installed = CloudConfiguration::resourcePath();
    // Only the end of the path is checked, because the front depends on where the test executable
    // lies. The file need not exist, as nothing is loaded from there.
    EXPECT_NE(installed.find("/share/corvane/CorvaneCloudConfig.plist"), std::string::npos) << installed;

    // A folder in the file's place cannot be read as one.
    ::mkdir(folder.file("unreadable.plist").c_str(), 0700);
    // The path exists this time, so the answer must be unreadableFile and not missingFile.
    const auto unreadable = CloudConfiguration::load(folder.file("unreadable.plist"));
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error(), CloudConfigurationError::of(Kind::unreadableFile));
}
