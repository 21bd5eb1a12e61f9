#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

// Files by their exact path, as bytes: the system's own name, never decoded
// into text, so a name in any encoding opens. The native version (POSIX)
// maps files and syncs what it writes; the portable one uses the C library.
namespace dotart::platform {

enum class FileStatus { ok, not_a_file, cannot_open, cannot_read };

// The whole content of a regular file, mapped where the system can.
class FileBytes {
public:
    FileBytes();
    ~FileBytes();
    FileBytes(FileBytes&&) noexcept;
    FileBytes& operator=(FileBytes&&) noexcept;

    const std::uint8_t* data() const;
    std::size_t size() const;

    // Whether the bytes are the file's pages, read in as they are touched
    // (mapped), rather than a copy read whole.
    bool mapped() const;
    // The pages wholly before byte `end` may leave memory: a reader that is
    // past them for good keeps only what it still reads resident. Reading
    // them again reads them from the file. Does nothing for a copy.
    void let_go_before(std::size_t end) const;

    // Opens exactly `path`; only a regular file (or a link to one) is read:
    // a FIFO would block for ever and a device such as /dev/zero never ends.
    // `error` receives errno when the status is not ok and the system said why.
    static FileStatus open(const std::filesystem::path& path, FileBytes& bytes, int& error);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A file written under a temporary name beside its own, which takes the
// real name only on commit(), in one step: a failure at any point leaves no
// partial file, and any earlier file of that name as it was. Each call
// returns 0 or the errno that stopped it; after a failure only the
// destructor is left to call, which removes the temporary file.
//
// With a `progress` name, the file is written under exactly that name
// instead (an earlier file of that name is replaced), each write reaching
// the system at once, and a writer that never commits leaves it there: what
// a run has written so far stays readable, as a report of an interrupted run.
class FileWriter {
public:
    explicit FileWriter(std::filesystem::path path, std::filesystem::path progress = {});
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    int open();
    int write(const void* data, std::size_t size);
    // Flushes (on POSIX also syncs) and renames over the real name.
    int commit();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Removes the temporary files in `folder` that FileWriters of this kind of
// build left when their process died before committing (NAME.PID-N.part,
// whose process is gone), for the NAMEs `ours` accepts; those of a living
// process are left alone. Returns how many were removed. Portable: the
// temporary names carry no process, so none is removed.
int remove_stale_temporaries(const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path& name)>& ours);

} // namespace dotart::platform
