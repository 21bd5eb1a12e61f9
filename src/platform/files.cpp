// What the files of every system share: FileBytes' accessors and the
// names a FileWriter writes under.
#include "platform/file_state.h"

#include <atomic>
#include <cerrno>

namespace dotart::platform {

// These are defaulted here rather than in files.h because unique_ptr needs the complete State to
// delete it.
FileBytes::FileBytes() = default;
FileBytes::~FileBytes() = default;
FileBytes::FileBytes(FileBytes&&) noexcept = default;
FileBytes& FileBytes::operator=(FileBytes&&) noexcept = default;

const std::uint8_t* FileBytes::data() const
{
    // Without a state (never opened, or moved from) the bytes read as null, size 0 and not mapped.
    return state_ ? state_->data : nullptr;
}

std::size_t FileBytes::size() const
{
    return state_ ? state_->size : 0;
}

bool FileBytes::mapped() const
{
    return state_ && state_->mapped;
}

void name_writer(WriterNames& names, std::filesystem::path path, std::filesystem::path progress)
{
    names.path = std::move(path);
    // Read before the move below, which may empty progress.
    names.progress = !progress.empty();
    names.temporary = std::move(progress);
}

int create_temporary(WriterNames& names, const std::string& owner,
    const std::function<int(const std::filesystem::path& name)>& create)
{
    // Shared by all writers in the process and advanced on every attempt: "a.png" without an owner
    // may try "a.png.0.part", then "a.png.1.part".
    static std::atomic<unsigned> counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path temporary = names.path;
        temporary
            += (owner.empty() ? "." : "." + owner + "-") + std::to_string(counter++) + ".part";
        const int error = create(temporary);
        if (error == 0) {
            // Set only once the file is made, so a writer never removes a file that another one
            // owns.
            names.temporary = std::move(temporary);
            return 0;
        }
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

} // namespace dotart::platform
