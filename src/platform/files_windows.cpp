// Windows: files by their UTF-16 names, mapped for reading, flushed to the
// disk before they take their name. Errors are told as the errno values
// the rest of the library knows.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>

#include "platform/file_state.h"

namespace dotart::platform {

namespace {

int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

int last_errno()
{
    return errno_of(::GetLastError());
}

} // namespace

void FileBytes::let_go_before(std::size_t) const
{
    // Windows trims a mapped file's clean pages from the working set by
    // itself when memory is short; there is no cheap way to ask it sooner.
}

FileStatus FileBytes::open(const std::filesystem::path& path, FileBytes& bytes, int& error)
{
    // Others may read and even replace the file meanwhile, as on POSIX.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // A folder cannot be opened without backup semantics: say what it is.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return FileStatus::not_a_file;
        error = errno_of(code);
        return FileStatus::cannot_open;
    }
    FileStatus status = FileStatus::ok;
    auto state = std::make_unique<State>();
    LARGE_INTEGER size {};
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        status = FileStatus::not_a_file; // a pipe, a console, a device
    } else if (!::GetFileSizeEx(file, &size)) {
        error = last_errno();
        status = FileStatus::cannot_read;
    } else if (size.QuadPart > 0) {
        state->size = std::size_t(size.QuadPart);
        const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (!mapping) {
            error = last_errno();
            status = FileStatus::cannot_read;
        } else {
            const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            if (!view) {
                error = last_errno();
                status = FileStatus::cannot_read;
            } else {
                state->data = static_cast<const std::uint8_t*>(view);
                state->mapped = true;
                state->release = [view] { ::UnmapViewOfFile(view); };
            }
            // The view keeps the mapping alive.
            ::CloseHandle(mapping);
        }
    }
    ::CloseHandle(file);
    if (status == FileStatus::ok)
        bytes.state_ = std::move(state);
    return status;
}

struct FileWriter::State : WriterNames {
    HANDLE file = INVALID_HANDLE_VALUE;
};

FileWriter::FileWriter(std::filesystem::path path, std::filesystem::path progress)
    : state_(std::make_unique<State>())
{
    name_writer(*state_, std::move(path), std::move(progress));
}

FileWriter::~FileWriter()
{
    if (state_->file != INVALID_HANDLE_VALUE)
        ::CloseHandle(state_->file);
    if (!state_->committed && !state_->progress && !state_->temporary.empty())
        ::DeleteFileW(state_->temporary.c_str());
}

int FileWriter::open()
{
    // Readers of a progress file may look in while it grows.
    if (state_->progress) {
        state_->file = ::CreateFileW(state_->temporary.c_str(), GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
            nullptr);
        return state_->file != INVALID_HANDLE_VALUE ? 0 : last_errno();
    }
    // Created only if the name is new.
    return create_temporary(*state_, std::to_string(this_process()), [this](const auto& name) {
        state_->file = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        return state_->file != INVALID_HANDLE_VALUE ? 0 : last_errno();
    });
}

int FileWriter::write(const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = DWORD(std::min<std::size_t>(size, 1u << 30));
        DWORD wrote = 0;
        if (!::WriteFile(state_->file, bytes, chunk, &wrote, nullptr))
            return last_errno();
        bytes += wrote;
        size -= wrote;
    }
    return 0;
}

int FileWriter::commit()
{
    if (!::FlushFileBuffers(state_->file))
        return last_errno();
    const HANDLE file = std::exchange(state_->file, INVALID_HANDLE_VALUE);
    if (!::CloseHandle(file))
        return last_errno();
    if (!::MoveFileExW(state_->temporary.c_str(), state_->path.c_str(),
            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_errno();
    state_->committed = true;
    return 0;
}

unsigned long this_process()
{
    return ::GetCurrentProcessId();
}

bool process_is_gone(unsigned long id)
{
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(id));
    if (!process)
        return ::GetLastError() != ERROR_ACCESS_DENIED; // denied: another user's
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return !running;
}

} // namespace dotart::platform
