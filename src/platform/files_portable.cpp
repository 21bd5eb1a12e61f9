// Any system: the C library reads files whole and writes them under a
// temporary name; nothing is synced.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_state.h"

namespace dotart::platform {

void FileBytes::let_go_before(std::size_t) const { }

namespace {

// errno where the C library set one, else a general I/O error.
int last_error()
{
    // Callers zero errno first, since successful calls may leave an old value in it. Returning 0
    // here would read as success.
    return errno != 0 ? errno : EIO;
}

} // namespace

// `bytes` is replaced only at the very end, so a failed open leaves its earlier content in place.
// For not_a_file, `error` is not set.
FileStatus FileBytes::open(const std::filesystem::path& path, FileBytes& bytes, int& error)
{
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(path, code);
    if (code) {
        error = code.value();
        return FileStatus::cannot_open;
    }
    if (!std::filesystem::is_regular_file(status))
        return FileStatus::not_a_file;
    errno = 0;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (!file) {
        error = last_error();
        return FileStatus::cannot_open;
    }
    // Shared because std::function needs a callable that can be copied, which a lambda holding a
    // unique_ptr is not.
    auto copy = std::make_shared<std::vector<std::uint8_t>>();
    std::uint8_t buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        copy->insert(copy->end(), buffer, buffer + got);
    // fread returns 0 both at the end and on an error, so only ferror tells them apart, and it
    // must be asked before fclose.
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) {
        error = last_error();
        return FileStatus::cannot_read;
    }
    auto state = std::make_unique<State>();
    state->data = copy->data();
    state->size = copy->size();
    state->release = [copy] {}; // the copy lives as long as the state
    bytes.state_ = std::move(state);
    return FileStatus::ok;
}

struct FileWriter::State : WriterNames {
    std::FILE* file = nullptr;
};

FileWriter::FileWriter(std::filesystem::path path, std::filesystem::path progress)
    : state_(std::make_unique<State>())
{
    name_writer(*state_, std::move(path), std::move(progress));
}

FileWriter::~FileWriter()
{
    // Closed before the removal, because Windows does not normally delete a file that is still
    // open.
    if (state_->file)
        std::fclose(state_->file);
    // An empty name means no temporary file was made. A progress file stays, and after a commit
    // the temporary name has already become the real one.
    if (!state_->committed && !state_->progress && !state_->temporary.empty()) {
        std::error_code ignored;
        std::filesystem::remove(state_->temporary, ignored);
    }
}

int FileWriter::open()
{
    if (state_->progress) {
        errno = 0;
        state_->file = std::fopen(state_->temporary.string().c_str(), "wb");
        return state_->file ? 0 : last_error();
    }
    // The empty owner gives names of the form PATH.N.part. A taken name must come back as EEXIST
    // for create_temporary to try the next number; any other error ends the search.
    return create_temporary(*state_, {}, [this](const auto& name) {
        errno = 0;
        // "x": fails when the name is taken, as O_EXCL does.
        state_->file = std::fopen(name.string().c_str(), "wbx");
        return state_->file ? 0 : last_error();
    });
}

int FileWriter::write(const void* data, std::size_t size)
{
    if (size == 0) // an empty chunk's data may be null
        return 0;
    errno = 0;
    if (std::fwrite(data, 1, size, state_->file) != size)
        return last_error();
    // Only a progress file is flushed at each write, so that others can read it so far; otherwise
    // data may wait in the C library's buffer until commit.
    return state_->progress && std::fflush(state_->file) != 0 ? last_error() : 0;
}

int FileWriter::commit()
{
    errno = 0;
    // Taken out of the state first, so the destructor cannot close the file a second time,
    // whichever way this returns.
    std::FILE* file = std::exchange(state_->file, nullptr);
    const bool flushed = std::fflush(file) == 0;
    // Saved now because fclose may change errno. fclose still runs after a failed flush, and the
    // flush's error is the one returned.
    const int flush_error = flushed ? 0 : last_error();
    if (std::fclose(file) != 0 || !flushed)
        return flushed ? last_error() : flush_error;
    std::error_code code;
    // Comes after the close, so all the data has been handed to the system before the real name
    // changes. If the rename fails, committed stays false and the destructor clears away the
    // temporary file, unless it is a progress file.
    std::filesystem::rename(state_->temporary, state_->path, code);
    if (code)
        return code.value();
    state_->committed = true;
    return 0;
}

int remove_stale_temporaries(
    const std::filesystem::path&, const std::function<bool(const std::filesystem::path&)>&)
{
    return 0;
}

} // namespace dotart::platform
