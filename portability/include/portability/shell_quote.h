// Outside text (a name typed by a user, a path) as one word of a shell
// command line, for pipeOpen and every other command line given to a shell.
#ifndef TARN_PORTABILITY_SHELL_QUOTE_H
#define TARN_PORTABILITY_SHELL_QUOTE_H

#include <string>
#include <string_view>

// The text in single quotes, each single quote inside it written as a closed
// quote, an escaped quote and a reopened quote ('\''), so that the shell
// interprets none of its characters: "a'b" gives 'a'\''b'.
std::string ShellQuote(std::string_view text);

#endif  // TARN_PORTABILITY_SHELL_QUOTE_H
