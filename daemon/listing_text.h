// Reading the text that administration commands print: lines, the first
// few whitespace-separated tokens of a line, and numbers in them.
//
// Tokens are kept in fields of a fixed width, as the readers of these
// listings always have; a longer token is cut to the field (its rest is
// dropped, not taken as the next token).
#ifndef TARN_DAEMON_LISTING_TEXT_H
#define TARN_DAEMON_LISTING_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::daemon {

// The lines of `text`, each without its "\n"; a last line without one counts.
std::vector<std::string> split_lines(const std::string &text);

// The first `count` tokens of `line` (fewer when the line has fewer), each
// cut to at most `width` characters.  Tokens are separated by blanks, tabs,
// carriage returns, vertical tabs and form feeds.
std::vector<std::string> line_tokens(const std::string &line, size_t count, size_t width);

// The usual leading-number conversion: optional white space and sign, then
// decimal digits up to the first non-digit; 0 when there are none.  Taken to
// 32 bits the way the C library's atoi does (the low 32 bits of the value).
int32_t read_decimal(const std::string &text);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_LISTING_TEXT_H
