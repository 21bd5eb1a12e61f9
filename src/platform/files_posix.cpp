// POSIX: files mapped for reading, synced before they take their name.
#include <algorithm>
#include <atomic>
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

#include "platform/files.h"

namespace dotart::platform {

struct FileBytes::State {
    void* mapped = nullptr;
    std::size_t size = 0;
    ~State()
    {
        if (mapped)
            ::munmap(mapped, size);
    }
};

FileBytes::FileBytes() = default;
FileBytes::~FileBytes() = default;
FileBytes::FileBytes(FileBytes&&) noexcept = default;
FileBytes& FileBytes::operator=(FileBytes&&) noexcept = default;

const std::uint8_t* FileBytes::data() const
{
    return state_ ? static_cast<const std::uint8_t*>(state_->mapped) : nullptr;
}

std::size_t FileBytes::size() const
{
    return state_ ? state_->size : 0;
}

bool FileBytes::mapped() const
{
    return state_ && state_->mapped;
}

void FileBytes::let_go_before(std::size_t end) const
{
    if (!mapped())
        return;
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t length = std::min(end, state_->size) / page * page;
    // A private mapping never written to: its pages come back from the file.
    if (length > 0)
        ::madvise(state_->mapped, length, MADV_DONTNEED);
}

FileStatus FileBytes::open(const std::filesystem::path& path, FileBytes& bytes, int& error)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer before fstat
    // can turn it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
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
            state->mapped = mapped;
        }
    }
    ::close(fd);
    if (status == FileStatus::ok)
        bytes.state_ = std::move(state);
    return status;
}

struct FileWriter::State {
    std::filesystem::path path, temporary;
    int fd = -1;
    bool progress = false; // `temporary` is the caller's progress name
    bool committed = false;
};

FileWriter::FileWriter(std::filesystem::path path, std::filesystem::path progress)
    : state_(std::make_unique<State>())
{
    state_->path = std::move(path);
    state_->progress = !progress.empty();
    state_->temporary = std::move(progress);
}

FileWriter::~FileWriter()
{
    if (state_->fd >= 0)
        ::close(state_->fd);
    if (!state_->committed && !state_->progress && !state_->temporary.empty())
        ::unlink(state_->temporary.c_str());
}

int FileWriter::open()
{
    if (state_->progress) {
        state_->fd
            = ::open(state_->temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return state_->fd >= 0 ? 0 : errno;
    }
    // A name no other writer in this or another process picks; created
    // with O_EXCL, and with the mode the umask gives a new file.
    static std::atomic<unsigned> counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld-%u.part", long(::getpid()), counter++);
        std::filesystem::path temporary = state_->path;
        temporary += suffix;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            state_->fd = fd;
            state_->temporary = std::move(temporary);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int FileWriter::write(const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t wrote = ::write(state_->fd, bytes, size);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += wrote;
        size -= std::size_t(wrote);
    }
    return 0;
}

int FileWriter::commit()
{
    if (::fsync(state_->fd) != 0)
        return errno;
    const int fd = std::exchange(state_->fd, -1);
    if (::close(fd) != 0)
        return errno;
    if (::rename(state_->temporary.c_str(), state_->path.c_str()) != 0)
        return errno;
    state_->committed = true;
    return 0;
}

namespace {

// The process number in a temporary name "NAME.PID-N.part", and NAME; 0
// when the name is not one.
long temporary_owner(const std::string& file, std::string& name)
{
    constexpr std::string_view kSuffix = ".part";
    if (file.size() <= kSuffix.size() || !file.ends_with(kSuffix))
        return 0;
    const std::string stem = file.substr(0, file.size() - kSuffix.size());
    const std::size_t dash = stem.rfind('-'), dot = stem.rfind('.', dash);
    const auto digits = [&](std::size_t from, std::size_t to) {
        return to > from
            && std::all_of(stem.begin() + std::ptrdiff_t(from), stem.begin() + std::ptrdiff_t(to),
                [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dash == std::string::npos || dot == std::string::npos || dot == 0 || !digits(dot + 1, dash)
        || !digits(dash + 1, stem.size()) || dash - dot > 10)
        return 0;
    name = stem.substr(0, dot);
    return std::stol(stem.substr(dot + 1, dash - dot - 1));
}

} // namespace

int remove_stale_temporaries(const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path& name)>& ours)
{
    int removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::string name;
        const long owner = temporary_owner(it->path().filename().native(), name);
        // A process that is gone answers ESRCH; one of another user, EPERM.
        if (owner <= 0 || owner == long(::getpid()) || !ours(folder / name)
            || ::kill(pid_t(owner), 0) == 0 || errno != ESRCH)
            continue;
        std::error_code ignored;
        removed += std::filesystem::remove(it->path(), ignored) ? 1 : 0;
    }
    return removed;
}

} // namespace dotart::platform
