#include "platform/console.h"

#include <cerrno>
#include <csignal>

#include <signal.h>
#include <unistd.h>

namespace dotart::platform {

std::vector<std::string> program_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

void prepare_standard_streams()
{
    // A reader that closes standard output early makes the write fail with
    // EPIPE, told as a write failure, instead of killing the program.
    std::signal(SIGPIPE, SIG_IGN);
}

void use_parent_console() { }

bool standard_error_is_terminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

int read_standard_input(std::vector<std::uint8_t>& bytes)
{
    std::uint8_t buffer[1 << 16];
    for (ssize_t got; (got = ::read(STDIN_FILENO, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return 0;
}

void on_interrupt(void (*stop)(int signal))
{
    struct sigaction action { };
    action.sa_handler = stop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace dotart::platform
