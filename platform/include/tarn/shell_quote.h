// Quoting text as one word for the POSIX shell.
//
// Names that come from outside (the mount table, command lines) go into
// command lines run by a shell; quoted this way they stay one word and the
// shell runs nothing that they hold.
#ifndef TARN_SHELL_QUOTE_H
#define TARN_SHELL_QUOTE_H

#include <string>

namespace tarn {

// `text` in single quotes, each single quote inside written as '\'' (close
// the quotes, an escaped quote, reopen them).  An empty text gives ''.
inline std::string ShellQuote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

}  // namespace tarn

#endif  // TARN_SHELL_QUOTE_H
