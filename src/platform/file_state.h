#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/files.h"

// What FileBytes and FileWriter keep on every system; the files_*.cpp of
// each system fill it in (files.cpp holds what they share).
namespace dotart::platform {

struct FileBytes::State {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool mapped = false; // the file's own pages, not a copy
    std::function<void()> release; // unmaps or frees the bytes
    ~State()
    {
        if (release)
            release();
    }
};

// The names a FileWriter writes under; the system's open file beside them
// is the `Native` of each files_*.cpp.
struct WriterNames {
    std::filesystem::path path, temporary;
    bool progress = false; // `temporary` is the caller's progress name
    bool committed = false;
};

// Sets the names of a writer of `path`, with or without a `progress` name.
void name_writer(WriterNames& names, std::filesystem::path path, std::filesystem::path progress);

// Gives the writer a temporary name no other writer in this or another
// process picks, PATH.OWNER-N.part (PATH.N.part without an owner), and the
// file under it: `create` makes the file only if the name is new and
// returns 0 or the errno, EEXIST for a name taken. Returns what the last
// `create` returned.
int create_temporary(WriterNames& names, const std::string& owner,
    const std::function<int(const std::filesystem::path& name)>& create);

// The running process's number, and whether the process of number `id` has
// ended (one of another user counts as running): what tells a dead run's
// temporary files (stale_temporaries.cpp) on a system whose names carry it.
unsigned long this_process();
bool process_is_gone(unsigned long id);

} // namespace dotart::platform
