#include "portability/shell_quote.h"

#include "tarn/shell_quote.h"

// The one quoting rule of the project, shared with the daemon.
std::string ShellQuote(std::string_view text) {
    return tarn::ShellQuote(std::string(text));
}
