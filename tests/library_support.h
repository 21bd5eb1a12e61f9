#pragma once

#include <filesystem>
#include <ostream>
#include <span>

#include <QFile>
#include <QString>
#include <QStringList>

#include "io/probe.h"
#include "messages/error_words.h"
#include <dotart/batch.h>
#include <dotart/picture_io.h>

// The tests make their files with Qt; the library takes the system's bytes.
namespace dotart::testing {

inline std::filesystem::path fs_path(const QString& path)
{
    return path_from_utf8(path.toStdString());
}

inline std::vector<std::filesystem::path> fs_paths(const QStringList& paths)
{
    std::vector<std::filesystem::path> converted;
    for (const QString& path : paths)
        converted.push_back(fs_path(path));
    return converted;
}

// A picture the test made or the library wrote; a test wants it to read,
// so a failure throws (Failure, with its kind).
inline Picture load(const QString& path)
{
    return read_picture(fs_path(path)).value();
}

// A view of bytes the test holds, as the library takes them.
inline std::span<const std::uint8_t> byte_span(const QByteArray& bytes)
{
    return { reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()) };
}

// Decodes bytes the test made; a failure throws (Failure, with its kind).
inline Picture decode_bytes(const QByteArray& bytes)
{
    return decode_picture(byte_span(bytes)).value();
}

inline void save(
    const QString& path, const BlockPicture& blocks, const std::string& settings_text = {})
{
    write_png(fs_path(path), blocks, { settings_text }).value();
}

inline void save(const QString& path, const Picture& picture)
{
    write_png(fs_path(path), picture).value();
}

inline std::vector<std::uint32_t> load_palette(const QString& path)
{
    return read_palette(fs_path(path)).value();
}

// What the batch estimates the picture at `path` takes while converted
// (0 when its header cannot be read); throws when it cannot be opened.
inline std::uint64_t memory_estimate(const QString& path)
{
    return probe_picture(fs_path(path)).memory;
}

// A batch as the window runs it: `control` as given, and each failure's
// line on `failures` in input order.
inline BatchCounts run_batch(const QStringList& inputs, const QString& output_dir,
    const ConversionSettings& settings, std::ostream& failures, BatchControl control)
{
    const auto done = control.done;
    control.done = [&failures, done](const PictureResult& result) {
        if (result.error)
            failures << messages::failure_line(result.input, *result.error) << std::endl;
        if (done)
            done(result);
    };
    BatchCounts counts = convert_batch(fs_paths(inputs), fs_path(output_dir), settings, control);
    if (counts.palette_error)
        failures << messages::failure_line(counts.palette_error->path, *counts.palette_error)
                 << std::endl;
    return counts;
}

inline BatchCounts run_batch(const QStringList& inputs, const QString& output_dir,
    const ConversionSettings& settings, std::ostream& failures, int jobs = 1,
    MemoryBudget memory = {})
{
    BatchControl control;
    control.jobs = jobs;
    control.memory = memory;
    return run_batch(inputs, output_dir, settings, failures, control);
}

} // namespace dotart::testing
