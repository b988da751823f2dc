/*
 * Both functions run a short program in /usr/bin/python3 and hand back what plistlib wrote to its
 * standard output. One pastes the caller's expression into the program text; the other sends its
 * map as JSON on standard input, so keys and values need no Python quoting. A non-zero exit status
 * gives an empty string.
 */
#include "Support/PlistFiles.h"

#include "Support/TemporaryDirectory.h"

#include <cstdio>

namespace TestSupport {

std::string plistFromPython(const std::string& expression, const std::string& format)
{
    const std::string program = "import sys, plistlib, datetime\n"
                                "value = " + expression + "\n"
                                "sys.stdout.buffer.write(plistlib.dumps(value, fmt=plistlib." + format + "))\n";
    const CommandResult result = runCommand({"/usr/bin/python3", "-c", program});
    if (result.status != 0) return {};
    return result.output;
}

std::string plistOfStrings(const std::map<std::string, std::string>& values)
{
    std::string program = "import sys, plistlib, json\n"
                          "sys.stdout.buffer.write(plistlib.dumps(json.loads(sys.stdin.read())))\n";
    std::string object = "{";
    for (const auto& [key, value] : values) {
        // Before the first pair the text is only the opening brace, so a size above 1 means a
        // comma is due.
        if (object.size() > 1) object += ",";
        auto quote = [](const std::string& text) {
            std::string out = "\"";
            for (const unsigned char c : text) {
                if (c == '"' || c == '\\') out += '\\';
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                    continue;
                }
                out += char(c);
            }
            return out + "\"";
        };
        object += quote(key) + ":" + quote(value);
    }
    object += "}";
    const CommandResult result = runCommand({"/usr/bin/python3", "-c", program}, object);
    if (result.status != 0) return {};
    return result.output;
}

} // namespace TestSupport
