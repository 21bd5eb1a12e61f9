#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a command-line program needs of the system around it: its
// arguments, its standard streams and the user's interrupt.
namespace dotart::platform {

// The arguments after the program's name, as UTF-8 text. POSIX: argv as
// given. Windows: the wide command line, so that any name arrives whole,
// Japanese and characters outside the console's code page included.
std::vector<std::string> program_arguments(int argc, char** argv);

// Readies the standard streams: standard input and output carry bytes (a
// PNG on standard output stays a PNG), console output is read as UTF-8 on
// Windows, and on POSIX a write to a closed pipe fails instead of killing
// the program.
void prepare_standard_streams();

// For a program with no console of its own (the window, on Windows): where
// its standard output and error lead nowhere, they go to the console it was
// started from, if any, read as UTF-8; where they were redirected they stay
// so. POSIX: the streams it was given are already where they lead.
void use_parent_console();

// Whether standard error is a terminal (a console on Windows).
bool standard_error_is_terminal();

// All of standard input. Returns 0 or the errno that stopped it.
int read_standard_input(std::vector<std::uint8_t>& bytes);

// Calls `stop` with a signal's number on the first interrupt: SIGINT or
// SIGTERM on POSIX; on Windows Ctrl-C and Ctrl-Break as SIGINT, the
// console closing, log-off and shutdown as SIGTERM. A second interrupt
// takes the system's default way out, for one who cannot wait. `stop`
// must do no more than a signal handler may.
void on_interrupt(void (*stop)(int signal));

} // namespace dotart::platform
