#pragma once

// Property lists written by Python's plistlib, an implementation independent of the reader under test.

#include <map>
#include <string>

namespace TestSupport {

// Runs `expression` (a Python expression that builds the root value; `plistlib` and `datetime` are imported)
// and writes it with plistlib.dumps in `format` ("FMT_XML" or "FMT_BINARY"). Empty when Python failed.
std::string plistFromPython(const std::string& expression, const std::string& format = "FMT_XML");

// A dictionary of strings.
std::string plistOfStrings(const std::map<std::string, std::string>& values);

} // namespace TestSupport
