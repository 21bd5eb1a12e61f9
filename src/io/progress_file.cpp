/*
 * Passes text to a platform file writer kept behind a pointer: create opens it, write hands it
 * text, finish commits it, and each error code comes back as a Result.
 */
#include <dotart/progress_file.h>

#include "core/failure.h"
#include "platform/files.h"

namespace dotart {

struct ProgressFile::State {
    State(const std::filesystem::path& path, const std::filesystem::path& progress)
        : writer(path, progress)
        , path(path)
        , progress(progress)
    {
    }
    platform::FileWriter writer;
    std::filesystem::path path, progress;
};

namespace {

Result<void> written(int error, const std::filesystem::path& name)
{
    if (error == 0)
        return {};
    // Callers pass the path to blame: `progress` when opening or writing fails, `path` when the
    // commit does.
    Error failure(ErrorKind::cannot_write, {}, error);
    failure.path = name;
    return failure;
}

} // namespace

ProgressFile::ProgressFile(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

// Defaulted here because unique_ptr can only delete a complete State. A moved-from object holds
// null, so write and finish must not be called on it.
ProgressFile::ProgressFile(ProgressFile&&) noexcept = default;
ProgressFile& ProgressFile::operator=(ProgressFile&&) noexcept = default;
ProgressFile::~ProgressFile() = default;

Result<ProgressFile> ProgressFile::create(
    const std::filesystem::path& path, const std::filesystem::path& progress)
{
    auto state = std::make_unique<State>(path, progress);
    // On failure the state is destroyed on return, and the caller gets only the error.
    if (Result<void> opened = written(state->writer.open(), progress); !opened)
        return opened.error();
    return ProgressFile(std::move(state));
}

Result<void> ProgressFile::write(std::string_view text)
{
    return written(state_->writer.write(text.data(), text.size()), state_->progress);
}

Result<void> ProgressFile::finish()
{
    return written(state_->writer.commit(), state_->path);
}

} // namespace dotart
