#include <dotart/batch.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <thread>
#include <unordered_map>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <zlib.h>

#include <dotart/picture_io.h>

#include "core/level_counts.h"
#include "io/orientation.h"
#include "io/picture_size.h"
#include "kernels/blocks.h"
#include "kernels/orient.h"
#include "kernels/palette.h"
#include "platform/platform.h"

namespace dotart {

QString stem_of(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name;
    for (qsizetype i = 0; i < dot; ++i) {
        if (name[i] != QLatin1Char('.'))
            return name.left(dot);
    }
    return name;
}

QString output_file_name(
    const QString& input_path, int pixel_size, int color_reduce, OutputSize size)
{
    QString suffix;
    if (size.kind == OutputSize::Kind::small)
        suffix = QStringLiteral("_small");
    else if (size.kind == OutputSize::Kind::scaled)
        suffix = QStringLiteral("_x%1").arg(size.scale);
    return QStringLiteral("%1_pixelated_%2_%3%4.png")
        .arg(stem_of(input_path))
        .arg(pixel_size)
        .arg(color_reduce)
        .arg(suffix);
}

std::string settings_text(const ConversionSettings& settings)
{
    std::string text;
    const auto add = [&text](const char* key, const std::string& value) {
        if (!text.empty())
            text += ' ';
        text += key;
        text += '=';
        text += value;
    };
    // The shortest text that reads back as the same double.
    const auto number = [](double value) {
        char digits[32];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        return std::string(digits, result.ptr);
    };
    std::string effects;
    for (const EffectName& e : kEffectNames) {
        if (settings.effects.contains(e.effect)) {
            if (!effects.empty())
                effects += ',';
            effects += e.alias;
        }
    }
    static const char* const kSizes[] = { "full", "small", "scaled" };
    static const char* const kDither[] = { "none", "ordered", "floyd-steinberg" };
    std::string size = kSizes[int(settings.output_size.kind)];
    if (settings.output_size.kind == OutputSize::Kind::scaled)
        size += ':' + std::to_string(settings.output_size.scale);
    std::string palette = "adaptive";
    if (!settings.palette.empty()) {
        // The entries themselves, in order, as a count and a checksum.
        std::string entries;
        for (const std::uint32_t colour : settings.palette) {
            entries += char(colour >> 16);
            entries += char(colour >> 8);
            entries += char(colour);
        }
        const unsigned long crc
            = crc32(0, reinterpret_cast<const Bytef*>(entries.data()), uInt(entries.size()));
        char digits[32];
        std::snprintf(digits, sizeof digits, "%zu:%08lx", settings.palette.size(), crc);
        palette = digits;
    }
    const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    add("pixel_size", std::to_string(settings.pixel_size));
    add("color_reduce", std::to_string(settings.color_reduce));
    add("brightness", number(settings.brightness));
    add("contrast", number(settings.contrast));
    add("saturation", number(settings.saturation));
    add("effects", effects.empty() ? std::string("none") : effects);
    add("size", size);
    add("dither", kDither[int(settings.dither)]);
    add("auto_orient", flag(settings.auto_orient));
    add("palette", palette);
    add("shared_palette", flag(settings.shared_palette));
    add("keep_alpha", flag(settings.keep_alpha));
    add("fast", flag(settings.fast));
    return text;
}

QString output_path(const QString& output_dir, const QString& input_path, int pixel_size,
    int color_reduce, OutputSize size)
{
    return QDir(output_dir).filePath(output_file_name(input_path, pixel_size, color_reduce, size));
}

namespace {

// Reads a picture as the settings ask (turned upright or as stored, at
// full or reduced scale), counting its levels into `levels` band by band as
// it is decoded, while the rows are still in the cache.
DecodedPicture read_for_conversion(
    const QString& input_path, const ConversionSettings& settings, LevelCounts& levels)
{
    DecodedPicture decoded = read_picture_reduced(input_path, decode_reduction(settings),
        [&levels](const Picture& rows, int first, int end) { levels.add_rows(rows, first, end); });
    // Turning a picture moves its pixels, not its levels. Most pictures are
    // stored upright and are not copied.
    if (settings.auto_orient) {
        if (const int orientation = exif_orientation_of(input_path); orientation != 1) {
            decoded.picture = orient(decoded.picture, orientation);
            if (orientation >= 5) // the quarter turns and transpositions
                std::swap(decoded.full_width, decoded.full_height);
        }
    }
    return decoded;
}

ConversionAids aids_for(const DecodedPicture& decoded, const LevelCounts& levels, int threads)
{
    ConversionAids aids { &levels, threads };
    aids.full_width = decoded.full_width;
    aids.full_height = decoded.full_height;
    return aids;
}

// `recorded`: the settings line to write into the PNG, or nothing.
void write_outputs(const QString& output_file, const BlockPicture& blocks,
    const ConversionSettings& settings, const std::string& recorded)
{
    write_png(output_file, blocks, recorded);
    if (settings.save_palette && !settings.shared_palette) {
        const QFileInfo output(output_file);
        write_palette(output.dir().filePath(output.completeBaseName() + QStringLiteral(".gpl")),
            output.completeBaseName(), { &blocks });
    }
}

std::string reason_of(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc& e) {
        return std::string("メモリが足りません (") + e.what() + ")";
    } catch (const std::exception& e) {
        return *e.what() ? std::string(e.what()) : std::string("不明なエラー");
    } catch (...) {
        return "不明なエラー";
    }
}

// The size of the output the input will give, from its header alone.
std::optional<QSize> expected_output_size(
    const QString& input_path, const ConversionSettings& settings)
{
    std::optional<QSize> size = stored_size(input_path);
    if (!size)
        return std::nullopt;
    if (settings.auto_orient && exif_orientation_of(input_path) >= 5)
        size->transpose();
    const Dimensions output = output_dimensions(size->width(), size->height(), settings);
    return QSize(output.width, output.height);
}

QSize convert_one(const QString& input_path, const QString& output_file,
    const ConversionSettings& settings, int threads, const std::string& recorded = {})
{
    // The decoded picture is the largest thing in memory; let it go before
    // the output is written.
    const BlockPicture blocks = [&] {
        LevelCounts levels;
        const DecodedPicture decoded = read_for_conversion(input_path, settings, levels);
        return pixelate_blocks(decoded.picture, settings, aids_for(decoded, levels, threads));
    }();
    write_outputs(output_file, blocks, settings, recorded);
    return QSize(blocks.width(), blocks.height());
}

} // namespace

void convert_file(const QString& input_path, const QString& output_file,
    const ConversionSettings& settings, int threads)
{
    convert_one(input_path, output_file, settings, threads);
}

BatchCounts convert_batch(const QStringList& input_paths, const QString& output_dir,
    const ConversionSettings& settings, std::ostream& failures, int jobs,
    const BatchProgress& progress, MemoryBudget memory)
{
    BatchControl control;
    control.jobs = jobs;
    control.progress = progress;
    control.memory = memory;
    return convert_batch(input_paths, output_dir, settings, failures, control);
}

BatchCounts convert_batch(const QStringList& input_paths, const QString& output_dir,
    const ConversionSettings& settings, std::ostream& failures, const BatchControl& control)
{
    using Status = PictureResult::Status;
    const int total = int(input_paths.size());
    const int jobs = control.jobs;
    const BatchProgress& progress = control.progress;
    const MemoryBudget memory = control.memory;
    const std::string recorded = control.record_settings ? settings_text(settings) : std::string();

    // One task per output file: its first input, then the others that
    // share the output, in input order. Per input only a few bytes beside
    // its two paths, so a long list costs little.
    std::vector<int> tasks;
    std::vector<int> next_same(static_cast<std::size_t>(total), -1);
    // With refuse_same_output: each input whose output is taken, and the
    // input that took it.
    std::vector<std::pair<int, int>> refused;
    QStringList outputs;
    outputs.reserve(total);
    {
        // The last input seen for each output name.
        QHash<QString, int> last_of_output;
        last_of_output.reserve(total);
        for (int i = 0; i < total; ++i) {
            const QString& dir = control.output_dirs.empty() ? output_dir : control.output_dirs[i];
            outputs << output_path(dir, input_paths[i], settings.pixel_size, settings.color_reduce,
                settings.output_size);
            const auto found = last_of_output.find(outputs.back());
            if (found == last_of_output.end()) {
                tasks.push_back(i);
                last_of_output.insert(outputs.back(), i);
            } else if (control.refuse_same_output) {
                refused.emplace_back(i, *found);
            } else {
                next_same[std::size_t(*found)] = i;
                *found = i;
            }
        }
    }

    std::mutex mutex;
    std::vector<char> finished(static_cast<std::size_t>(total), 0);
    // Results finished but not yet told, because an earlier input is not done.
    std::map<int, PictureResult> results;
    BatchCounts counts;
    int finished_count = 0;
    int next_to_report = 0;

    const auto report_progress = [&](int i) {
        const std::lock_guard lock(mutex);
        ++finished_count;
        if (progress)
            progress(finished_count, input_paths[i]);
    };
    const auto tell = [&](const PictureResult& result) {
        if (result.status == Status::failed)
            failures << "変換失敗: " << result.input.toStdString() << " -> " << result.error
                     << std::endl;
        if (control.done)
            control.done(result);
    };
    // `error` is the reason of a failure; `size` the output's size.
    const auto record = [&](int i, std::optional<std::string> error, QSize size, double ms,
                            Status status = Status::converted) {
        const std::lock_guard lock(mutex);
        PictureResult& result = results[i];
        result = { i, input_paths[i], outputs[i], error ? Status::failed : status,
            error.value_or(std::string()), error ? 0 : size.width(), error ? 0 : size.height(),
            ms };
        finished[i] = 1;
        switch (result.status) {
        case Status::converted:
            ++counts.count_success;
            break;
        case Status::failed:
            ++counts.count_fail;
            break;
        case Status::skipped:
            ++counts.count_skipped;
            break;
        }
        // Results go out in input order, as soon as all earlier pictures
        // are done.
        for (; next_to_report < total && finished[next_to_report]; ++next_to_report) {
            tell(results[next_to_report]);
            results.erase(next_to_report);
        }
    };
    for (const auto& [i, first] : refused) {
        record(i,
            QStringLiteral("出力ファイル名が先の入力と同じです: %1（先の入力: %2）")
                .arg(outputs[i], input_paths[first])
                .toStdString(),
            {}, 0);
        report_progress(i);
    }
    const auto stopped = [&] { return control.stop && control.stop->load(); };
    const auto milliseconds_since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };

    const int threads = std::clamp(jobs, 1, std::max(1, int(tasks.size())));
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    // A core the pictures cannot fill helps with the pictures in progress;
    // with enough pictures, --jobs alone decides how many cores work.
    const int threads_per_picture = int(tasks.size()) < cores ? std::max(1, cores / threads) : 1;

    // Pictures start only while the memory they will take fits the budget
    // beside the pictures in progress, so that a few huge pictures at once
    // cannot exhaust memory; a picture larger than the whole budget waits
    // until it can run alone.
    const std::uint64_t budget
        = memory.bytes > 0 ? memory.bytes : platform::physical_memory_bytes() / 2;
    std::condition_variable admission;
    std::uint64_t in_use = 0;
    int at_once = 0;
    const auto admit = [&](std::uint64_t bytes) {
        std::unique_lock lock(mutex);
        if (budget > 0)
            admission.wait(lock, [&] { return at_once == 0 || in_use + bytes <= budget; });
        in_use += bytes;
        counts.most_at_once = std::max(counts.most_at_once, ++at_once);
    };
    const auto release = [&](std::uint64_t bytes) {
        {
            const std::lock_guard lock(mutex);
            in_use -= bytes;
            --at_once;
        }
        admission.notify_all();
    };

    // Runs `step` on every input, `threads` tasks at once; the inputs of one
    // task run one after the other in input order. Nothing new starts once
    // the batch is told to stop.
    const auto run_all = [&](const std::function<void(int)>& step) {
        std::atomic<std::size_t> next_task = 0;
        const auto work = [&] {
            for (std::size_t t = next_task++; t < tasks.size() && !stopped(); t = next_task++) {
                for (int i = tasks[t]; i >= 0; i = next_same[std::size_t(i)]) {
                    if (stopped())
                        return;
                    step(i);
                }
            }
        };
        if (threads == 1) {
            work();
            return;
        }
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back(work);
    };
    // Runs `convert` on one input inside the memory budget; what it throws
    // becomes the input's reason.
    const auto admitted = [&](int i, const std::function<void()>& convert) {
        const std::uint64_t bytes = conversion_memory(input_paths[i]).value_or(0);
        admit(bytes);
        std::optional<std::string> error;
        try {
            convert();
        } catch (...) {
            error = reason_of(std::current_exception());
        }
        release(bytes);
        return error;
    };

    if (!settings.shared_palette) {
        run_all([&](int i) {
            const auto start = std::chrono::steady_clock::now();
            if (control.skip_existing) {
                const std::optional<QSize> size = expected_output_size(input_paths[i], settings);
                if (size && is_complete_png(outputs[i], size->width(), size->height(), recorded)) {
                    record(i, std::nullopt, *size, milliseconds_since(start), Status::skipped);
                    report_progress(i);
                    return;
                }
            }
            QSize size;
            auto error = admitted(i, [&] {
                size = convert_one(
                    input_paths[i], outputs[i], settings, threads_per_picture, recorded);
            });
            record(i, std::move(error), size, milliseconds_since(start));
            report_progress(i);
        });
    } else {
        // Two passes: every picture is shrunk to its blocks and only the
        // blocks are kept; one palette is made from all of them, weighted by
        // block area; then every kept picture takes its colours and is written.
        std::vector<std::optional<ShrunkBlocks>> kept(static_cast<std::size_t>(total));
        std::vector<std::vector<WeightedColour>> colours(static_cast<std::size_t>(total));
        std::vector<std::optional<std::string>> errors(static_cast<std::size_t>(total));
        std::vector<double> ms(static_cast<std::size_t>(total), 0.0);
        run_all([&](int i) {
            const auto start = std::chrono::steady_clock::now();
            errors[i] = admitted(i, [&] {
                LevelCounts levels;
                const DecodedPicture decoded
                    = read_for_conversion(input_paths[i], settings, levels);
                ShrunkBlocks shrunk = shrink_to_blocks(
                    decoded.picture, settings, aids_for(decoded, levels, threads_per_picture));
                colours[i]
                    = count_colours(shrunk.blocks.small, shrunk.column_weight, shrunk.row_weight);
                kept[i] = std::move(shrunk);
            });
            ms[i] = milliseconds_since(start);
            report_progress(i);
        });
        // Merged in input order, so the palette does not depend on --jobs.
        std::vector<WeightedColour> all;
        std::unordered_map<PackedColour, std::size_t> index;
        for (int i = 0; i < total; ++i) {
            for (const WeightedColour& c : colours[i]) {
                const auto [it, added] = index.emplace(c.colour, all.size());
                if (added)
                    all.push_back({ c.colour, 0 });
                all[it->second].weight += c.weight;
            }
            colours[i] = {};
        }
        std::optional<PaletteMatch> shared;
        if (!all.empty())
            shared.emplace(median_cut(std::move(all), settings.color_reduce), ColourMetric::rgb);
        run_all([&](int i) {
            if (!kept[i] && !errors[i]) // never started: the run was stopped
                return;
            const auto start = std::chrono::steady_clock::now();
            std::optional<std::string> error = std::move(errors[i]);
            QSize size;
            if (!error) {
                try {
                    if (shared)
                        map_to_palette(kept[i]->blocks.small, *shared, settings.dither);
                    write_outputs(outputs[i], kept[i]->blocks, settings, recorded);
                    size = QSize(kept[i]->blocks.width(), kept[i]->blocks.height());
                } catch (...) {
                    error = reason_of(std::current_exception());
                    kept[i].reset();
                }
            }
            record(i, std::move(error), size, ms[i] + milliseconds_since(start));
        });
        if (settings.save_palette && !stopped()) {
            std::vector<const BlockPicture*> written;
            for (const auto& picture : kept) {
                if (picture)
                    written.push_back(&picture->blocks);
            }
            const QString name = QStringLiteral("palette_%1").arg(settings.color_reduce);
            const QString path = QDir(output_dir).filePath(name + QStringLiteral(".gpl"));
            try {
                write_palette(path, name, written);
            } catch (const std::exception& error) {
                failures << "変換失敗: " << path.toStdString() << " -> " << error.what()
                         << std::endl;
                ++counts.count_fail;
            }
        }
    }
    // After a stop, what finished beyond an input never started is told too.
    for (auto& [i, result] : results)
        tell(result);
    platform::release_kept_pixels();
    return counts;
}

} // namespace dotart
