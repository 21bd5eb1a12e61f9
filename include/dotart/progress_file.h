#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include <dotart/error.h>
#include <dotart/export.h>

namespace dotart {

// A file written piece by piece as a run goes, such as its report: under
// `progress` while it is written (an earlier file of that name replaced,
// each piece handed to the system at once, so what was written so far can
// be read there, and stays there if the run never finishes), then synced
// and renamed to `path` by finish() in one step, so a complete file
// replaces an earlier one whole or not at all. Errors are cannot_write,
// with the name concerned and errno.
class DOTART_API ProgressFile {
public:
    static Result<ProgressFile> create(
        const std::filesystem::path& path, const std::filesystem::path& progress);

    ProgressFile(ProgressFile&&) noexcept;
    ProgressFile& operator=(ProgressFile&&) noexcept;
    ~ProgressFile();

    Result<void> write(std::string_view text);
    // After it, the ProgressFile takes no more writes.
    Result<void> finish();

    struct State;

private:
    explicit ProgressFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace dotart
