#include "listing_text.h"

#include <algorithm>
#include <cstdlib>

namespace tarn::daemon {

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

namespace {

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

}  // namespace

std::vector<std::string> line_tokens(const std::string &line, size_t count, size_t width) {
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (tokens.size() < count) {
        while (pos < line.size() && is_separator(line[pos])) ++pos;
        if (pos == line.size()) break;
        size_t end = pos;
        while (end < line.size() && !is_separator(line[end])) ++end;
        tokens.push_back(line.substr(pos, std::min(end - pos, width)));
        pos = end;
    }
    return tokens;
}

int32_t read_decimal(const std::string &text) {
    // strtoll saturates far outside 32 bits; the low 32 bits of what it
    // gives are what atoi gives on this platform.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

}  // namespace tarn::daemon
