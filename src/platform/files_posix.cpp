// POSIX: files mapped for reading, synced before they take their name.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_state.h"

namespace dotart::platform {

void FileBytes::let_go_before(std::size_t end) const
{
    if (!mapped())
        return;
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    // Clamped to the file, then rounded down to whole pages so the page holding `end` stays: with
    // 4096-byte pages, 10000 gives 8192.
    const std::size_t length = std::min(end, state_->size) / page * page;
    // A private mapping never written to: its pages come back from the file.
    if (length > 0)
        ::madvise(const_cast<std::uint8_t*>(state_->data), length, MADV_DONTNEED);
}

// `bytes` is replaced only on ok. An empty regular file is ok too, but stays unmapped, since mmap
// refuses a length of zero.
FileStatus FileBytes::open(const std::filesystem::path& path, FileBytes& bytes, int& error)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer before fstat
    // can turn it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        // ENXIO is what open() answers for a socket, so the path exists but is no regular file.
        return error == ENXIO ? FileStatus::not_a_file : FileStatus::cannot_open;
    }
    struct stat info { };
    FileStatus status = FileStatus::ok;
    auto state = std::make_unique<State>();
    if (::fstat(fd, &info) != 0) {
        error = errno;
        status = FileStatus::cannot_read;
    } else if (!S_ISREG(info.st_mode)) {
        status = FileStatus::not_a_file;
    } else if (info.st_size > 0) {
        state->size = std::size_t(info.st_size);
        void* mapped = ::mmap(nullptr, state->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            error = errno;
            status = FileStatus::cannot_read;
        } else {
            state->data = static_cast<const std::uint8_t*>(mapped);
            state->mapped = true;
            // Address and length are captured by value, so unmapping does not depend on the
            // state's fields; the mapping itself outlives the descriptor closed below.
            state->release = [mapped, size = state->size] { ::munmap(mapped, size); };
        }
    }
    ::close(fd);
    if (status == FileStatus::ok)
        bytes.state_ = std::move(state);
    return status;
}

struct FileWriter::State : WriterNames {
    int fd = -1;
};

FileWriter::FileWriter(std::filesystem::path path, std::filesystem::path progress)
    : state_(std::make_unique<State>())
{
    name_writer(*state_, std::move(path), std::move(progress));
}

FileWriter::~FileWriter()
{
    if (state_->fd >= 0)
        ::close(state_->fd);
    // A progress file is left on disk even when uncommitted; any other temporary goes, also after
    // a commit that failed at its rename.
    if (!state_->committed && !state_->progress && !state_->temporary.empty())
        ::unlink(state_->temporary.c_str());
}

int FileWriter::open()
{
    // A progress file has a fixed name, so one left from before is truncated and reused rather
    // than refused.
    if (state_->progress) {
        state_->fd
            = ::open(state_->temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return state_->fd >= 0 ? 0 : errno;
    }
    // Created with O_EXCL, and with the mode the umask gives a new file.
    return create_temporary(*state_, std::to_string(this_process()), [this](const auto& name) {
        state_->fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return state_->fd >= 0 ? 0 : errno;
    });
}

int FileWriter::write(const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    // write() may take only part: if 4 of 10 bytes go out, the next turn starts at byte 4 with 6
    // left.
    while (size > 0) {
        const ssize_t wrote = ::write(state_->fd, bytes, size);
        if (wrote < 0) {
            // A signal came before any byte was written, so the same range is tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += wrote;
        size -= std::size_t(wrote);
    }
    return 0;
}

// The order matters: data reaches the disk before the rename, so the final name never stands for
// contents still unsynced.
int FileWriter::commit()
{
    if (::fsync(state_->fd) != 0)
        return errno;
    // The descriptor is given up before close(), so the destructor cannot close it a second time
    // even if close() reports an error.
    const int fd = std::exchange(state_->fd, -1);
    if (::close(fd) != 0)
        return errno;
    if (::rename(state_->temporary.c_str(), state_->path.c_str()) != 0)
        return errno;
    state_->committed = true;
    return 0;
}

unsigned long this_process()
{
    return static_cast<unsigned long>(::getpid());
}

// Signal 0 delivers nothing and only checks that the process could be signalled.
bool process_is_gone(unsigned long id)
{
    // A process that is gone answers ESRCH; one of another user, EPERM.
    return ::kill(pid_t(id), 0) != 0 && errno == ESRCH;
}

} // namespace dotart::platform
