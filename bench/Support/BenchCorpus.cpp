#include "BenchCorpus.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace OndrelBench {

std::string repeatTo(const std::string& unit, std::size_t size) {
    std::string text;
    while (text.size() < size) text += unit;
    text.resize(size);
    return text;
}

const std::string& numberedLinesFile(const std::string& prefix, std::size_t size) {
    static std::map<std::string, std::string> written;
    auto found = written.find(prefix);
    if (found != written.end()) return found->second;
    const std::string path =
        (std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()))).string();
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (std::size_t i = 0, done = 0; done < size; ++i) {
        line = "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog 0123456789\n";
        line.resize(std::min(line.size(), size - done));
        out << line;
        done += line.size();
    }
    return written.emplace(prefix, path).first->second;
}

}  // namespace OndrelBench
