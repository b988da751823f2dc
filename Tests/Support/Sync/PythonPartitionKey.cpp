/*
 * Computes the partition key in a separate python3 process, handing over both texts as hexadecimal
 * arguments and reading the digest from its output.
 */
#include "Support/Sync/PythonPartitionKey.h"

#include "Support/TemporaryDirectory.h"

#include <cstdio>

namespace TestSupport {

namespace {

// The texts travel as hexadecimal so that no locale or argument decoding can touch their bytes.
std::string hexOf(const std::string& text)
{
    std::string hex;
    char digits[3];
    for (unsigned char byte : text) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

// The backslash is escaped first, or those added for quotes and slashes would be doubled. Project
// a/b and uid u hash as ["a\/b","u"].
constexpr const char* script = R"(import hashlib, sys
def quoted(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"').replace('/', '\\/') + '"'
project, uid = (bytes.fromhex(argument).decode('utf-8') for argument in sys.argv[1:3])
text = '[' + quoted(project) + ',' + quoted(uid) + ']'
sys.stdout.write(hashlib.sha256(text.encode('utf-8')).hexdigest())
)";

} // namespace

std::optional<std::string> pythonPartitionKey(const std::string& project, const std::string& uid)
{
    const CommandResult result = runCommand({"python3", "-c", script, hexOf(project), hexOf(uid)});
    // The script writes no newline, so a good digest is exactly 64 characters. Text that is not
    // valid UTF-8 also ends here, as decoding raises.
    if (result.status != 0 || result.output.size() != 64) return std::nullopt;
    return result.output;
}

} // namespace TestSupport
