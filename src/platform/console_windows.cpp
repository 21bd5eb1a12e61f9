/*
 * Gives a program UTF-8 arguments, unaltered bytes on its standard streams and interrupt handling
 * through the Win32 console calls. Windows runs console_event on a thread of its own, so the
 * handler and the interrupted flag are atomics and stop runs beside the program's other threads.
 * prepare_standard_streams belongs before the first read or write, as text mode would already have
 * changed those bytes.
 */
#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace dotart::platform {

namespace {

std::string utf8_of(const wchar_t* text)
{
    // The length counts the terminating NUL: "ab" measures 3. Failure gives 0 and an empty text 1,
    // and both return an empty string.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string out(std::size_t(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.pop_back(); // the terminating NUL
    return out;
}

std::atomic<void (*)(int)> stop_handler = nullptr;
std::atomic<bool> interrupted = false;

BOOL WINAPI console_event(DWORD event)
{
    void (*stop)(int) = stop_handler.load();
    // The second one, or none asked for: the default, which ends the process.
    if (!stop || interrupted.exchange(true))
        return FALSE;
    const bool key = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    stop(key ? SIGINT : SIGTERM);
    // TRUE keeps the default handler from running, so after Ctrl-C the process goes on until the
    // program itself ends.
    return TRUE;
}

} // namespace

std::vector<std::string> program_arguments(int, char**)
{
    int count = 0;
    // The result is one block, freed by one LocalFree. If it is null, the argument list comes back
    // empty.
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide && i < count; ++i)
        arguments.push_back(utf8_of(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void prepare_standard_streams()
{
    ::SetConsoleOutputCP(CP_UTF8);
    // Text mode would write each newline byte as two bytes and take a 0x1A byte in the input for
    // its end.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

void use_parent_console()
{
    // A double click starts a GUI program with no standard handles; one
    // started from a console or with its output redirected has them as its
    // parent gave them.
    const auto leads_nowhere = [](DWORD which) {
        const HANDLE handle = ::GetStdHandle(which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    };
    if (!leads_nowhere(STD_OUTPUT_HANDLE) && !leads_nowhere(STD_ERROR_HANDLE))
        return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    ::SetConsoleOutputCP(CP_UTF8);
    // Tested again for each stream, so one that was redirected keeps its target while the other
    // goes to the console. A negative _fileno means the C stream has no file behind it.
    if (leads_nowhere(STD_OUTPUT_HANDLE) || _fileno(stdout) < 0)
        std::freopen("CONOUT$", "w", stdout);
    if (leads_nowhere(STD_ERROR_HANDLE) || _fileno(stderr) < 0)
        std::freopen("CONOUT$", "w", stderr);
}

bool standard_error_is_terminal()
{
    DWORD mode = 0;
    // GetConsoleMode fails for files and pipes, which makes it the test for a console.
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int read_standard_input(std::vector<std::uint8_t>& bytes)
{
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
        bytes.insert(bytes.end(), buffer, buffer + got);
        // fread comes back short only at the end or on an error. Input of exactly 65536 bytes
        // takes a second read, which gets 0.
        if (got < sizeof buffer)
            return std::ferror(stdin) ? EIO : 0;
    }
}

void on_interrupt(void (*stop)(int signal))
{
    // Stored before the handler is registered, so no event can find it null.
    stop_handler = stop;
    ::SetConsoleCtrlHandler(console_event, TRUE);
}

} // namespace dotart::platform
