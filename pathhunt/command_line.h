// The command line of pathhunt, read in two passes.
//
// The first pass only looks for what decides between the walk and the sweep
// (-a, -i, -t); the second, after the client library is open, reads every
// option, loads the -i values into the inode set and names the starting
// directory.  Options are recognised only as whole arguments, in any order
// and also after the starting directory; "--" only lets the starting
// directory begin with "-".
#ifndef PATHHUNT_COMMAND_LINE_H
#define PATHHUNT_COMMAND_LINE_H

// Remembers the program's base name for the usage text.
void SetProgramName(const char *argv0);

// Writes the usage text to standard error and ends the process with status 1.
[[noreturn]] void Usage();

// --help (the usage text and the two long options on standard output) and
// --version: the first of them that stands as an option, before "--" and not
// as the value of an option, is answered, and the process ends with status
// 0.  Without either, nothing happens.  Needs neither the client library nor
// anything else the command line names.
void AnswerHelpOrVersion(int argc, char **argv);

// The first pass: -a (sweep on, fsName), -i (inputFileName; a value that is
// no existing regular file turns the sweep off and ends the pass), -t.
void ParseFirstPass(int argc, char **argv);

// The second pass: every option; -i values go into the inode set in order.
// Returns the starting directory, or null when none was named.
const char *ParseSecondPass(int argc, char **argv);

#endif  // PATHHUNT_COMMAND_LINE_H
