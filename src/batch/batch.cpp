#include <dotart/batch.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <dotart/picture_io.h>

#include "batch/job.h"
#include "batch/scheduler.h"
#include "core/failure.h"
#include "io/gif_reader.h"
#include "kernels/palette.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace dotart {

Result<BlockPicture> pixelate_file(
    const std::filesystem::path& input_path, const ConversionSettings& settings, int threads)
{
    return catching(input_path, [&] {
        const PictureProbe probe = probe_picture(input_path);
        return read_and_pixelate(probe, JobContext { settings, {}, threads });
    });
}

Result<BlockPicture> pixelate_bytes(
    std::span<const std::uint8_t> bytes, const ConversionSettings& settings, int threads)
{
    return catching({}, [&] {
        const PictureProbe probe = probe_bytes(bytes);
        return read_and_pixelate(probe, JobContext { settings, {}, threads });
    });
}

Result<void> convert_file(const std::filesystem::path& input_path,
    const std::filesystem::path& output_file, const ConversionSettings& settings, int threads)
{
    // The decoded picture is the largest thing in memory; it is gone before
    // the output is written.
    const Result<BlockPicture> blocks = pixelate_file(input_path, settings, threads);
    if (!blocks)
        return blocks.error();
    return catching(output_file, [&] {
        write_outputs(file_destination(output_file, OutputKind::png, settings), *blocks,
            JobContext { settings, {}, threads });
    });
}

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

PictureResult result_from(const std::filesystem::path& input, const std::filesystem::path& output,
    const Result<Written>& outcome, double ms, PictureResult::Status status)
{
    PictureResult result;
    result.input = input;
    result.output = output;
    result.status = status;
    if (outcome) {
        result.width = outcome->size.width;
        result.height = outcome->size.height;
        result.cell_width = outcome->cell_width;
        result.cell_height = outcome->cell_height;
        result.frames = outcome->frames;
        result.warnings = outcome->warnings;
        result.colours = outcome->colours;
    } else {
        result.status = PictureResult::Status::failed;
        result.error = outcome.error();
    }
    result.ms = ms;
    return result;
}

// A batch's inputs and outputs, and the state its two palette strategies
// share.
// Half the physical memory or the budget given, which pictures wait for; or
// the limit given, for the whole process: what it holds already counts.
MemoryGate gate_of(const MemoryBudget& memory)
{
    if (memory.bytes == 0)
        return MemoryGate(platform::physical_memory_bytes() / 2);
    if (!memory.limit)
        return MemoryGate(memory.bytes);
    return MemoryGate(memory.bytes, MemoryGate::Kind::limit, platform::resident_memory_bytes());
}

// The memory a picture's blocks hold while kept for a second pass.
std::uint64_t bytes_of(const ShrunkBlocks& shrunk)
{
    const BlockPicture& blocks = shrunk.blocks;
    return blocks.small.size_bytes()
        + 4
        * (blocks.column_of.size() + blocks.row_of.size() + shrunk.column_weight.size()
            + shrunk.row_weight.size());
}

struct Batch {
    const std::vector<std::filesystem::path>& inputs;
    const std::filesystem::path& output_dir;
    const BatchControl& control;
    JobContext context;
    std::vector<Destination> outputs; // each input's, named before any is converted
    Chains chains;
    MemoryGate gate;
    BatchCounts counts;
    int finished = 0;
    Reporter reporter;

    Batch(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output_dir,
        const ConversionSettings& settings, const BatchControl& control)
        : inputs(inputs)
        , output_dir(output_dir)
        , control(control)
        , context { settings, control.record_settings ? settings_text(settings) : std::string() }
        , gate(gate_of(control.memory))
    {
    }

    bool stopped() const { return control.stop && control.stop->load(); }

    PictureResult result_of(int i, const Result<Written>& outcome, double ms,
        PictureResult::Status status = PictureResult::Status::converted) const
    {
        PictureResult result = result_from(
            inputs[std::size_t(i)], outputs[std::size_t(i)].picture, outcome, ms, status);
        result.index = i;
        return result;
    }
};

// Counts a result and tells the caller, on the batch's own thread, in input
// order.
void report(Batch& batch, PictureResult result)
{
    const int index = result.index;
    batch.reporter.finished(index, [&batch, result = std::move(result)] {
        switch (result.status) {
        case PictureResult::Status::converted:
            ++batch.counts.count_success;
            break;
        case PictureResult::Status::failed:
            ++batch.counts.count_fail;
            break;
        case PictureResult::Status::skipped:
            ++batch.counts.count_skipped;
            break;
        }
        if (batch.control.done)
            batch.control.done(result);
    });
}

// Tells the caller that one more picture is finished.
void report_progress(Batch& batch, int i)
{
    batch.reporter.progressed([&batch, i] {
        ++batch.finished;
        if (batch.control.progress)
            batch.control.progress(batch.finished, batch.inputs[std::size_t(i)]);
    });
}

// Names every output and puts the inputs in chains; with
// refuse_same_output, an input whose output an earlier one writes fails
// at once instead.
void plan(Batch& batch)
{
    const std::size_t total = batch.inputs.size();
    const ConversionSettings& settings = batch.context.settings;
    batch.outputs.reserve(total);
    batch.chains.next.assign(total, -1);
    // The last input seen for each output name.
    std::unordered_map<std::filesystem::path::string_type, int> last_of_output;
    for (std::size_t i = 0; i < total; ++i) {
        const std::filesystem::path& dir
            = batch.control.output_dirs.empty() ? batch.output_dir : batch.control.output_dirs[i];
        std::filesystem::path picture = output_path(
            dir, batch.inputs[i], settings.pixel_size, settings.color_reduce, settings.output_size);
        const OutputKind kind
            = writes_gif(settings, batch.inputs[i]) ? OutputKind::gif : OutputKind::png;
        if (kind == OutputKind::gif)
            picture.replace_extension(".gif");
        batch.outputs.push_back(file_destination(picture, kind, settings));
        const auto [found, first] = last_of_output.try_emplace(picture.native(), int(i));
        if (first) {
            batch.chains.heads.push_back(int(i));
        } else if (batch.control.refuse_same_output) {
            Error error(ErrorKind::same_output);
            error.path = picture;
            error.other = batch.inputs[std::size_t(found->second)];
            report(batch, batch.result_of(int(i), error, 0));
            report_progress(batch, int(i));
        } else {
            batch.chains.next[std::size_t(found->second)] = int(i);
            found->second = int(i);
        }
    }
    // A core the pictures cannot fill helps with the pictures in progress;
    // with enough pictures, --jobs alone decides how many cores work.
    const int pictures = int(batch.chains.heads.size());
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    const int at_once = std::clamp(batch.control.jobs, 1, std::max(1, pictures));
    batch.context.threads = pictures < cores ? std::max(1, cores / at_once) : 1;
}

// Removes what earlier runs that were killed while writing these outputs
// left beside them (their temporary files), once a folder.
void remove_leftovers(const Batch& batch)
{
    std::unordered_set<std::filesystem::path::string_type> outputs, folders;
    for (const Destination& output : batch.outputs) {
        outputs.insert(output.picture.native());
        // A palette is written beside its picture the same way, and an
        // earlier run may have asked for one where this one does not.
        outputs.insert(palette_beside(output.picture).native());
        folders.insert(output.picture.parent_path().native());
    }
    const auto ours = [&outputs](const std::filesystem::path& name) {
        return outputs.count(name.native()) > 0;
    };
    for (const std::filesystem::path folder : folders)
        platform::remove_stale_temporaries(folder.empty() ? "." : folder, ours);
}

// Each picture gets its own palette: one job from probe to PNG.
void convert_each(Batch& batch)
{
    run_chains(batch.chains, batch.control.jobs, batch.control.stop, batch.reporter, [&](int i) {
        const auto start = Clock::now();
        const std::filesystem::path& input = batch.inputs[std::size_t(i)];
        const Destination& output = batch.outputs[std::size_t(i)];
        bool skipped = false;
        const Result<Written> outcome = catching(input, [&] {
            const PictureProbe probe = probe_picture(input);
            if (batch.control.skip_existing
                && output_is_current(probe, output.picture, batch.context)) {
                skipped = true;
                return Written { *expected_output(probe, batch.context.settings), 0, 0, 0, {} };
            }
            return convert_probed(probe, output, batch.context, &batch.gate);
        });
        report(batch,
            batch.result_of(i, outcome, milliseconds_since(start),
                skipped ? PictureResult::Status::skipped : PictureResult::Status::converted));
        report_progress(batch, i);
    });
}

// The shared palette's .gpl, of the pictures written, in the output folder.
void write_shared_palette(Batch& batch, const std::vector<std::optional<ShrunkBlocks>>& kept)
{
    if (!batch.context.settings.save_palette || batch.stopped())
        return;
    std::vector<const BlockPicture*> written;
    for (const auto& picture : kept) {
        if (picture)
            written.push_back(&picture->blocks);
    }
    const std::string name = "palette_" + std::to_string(batch.context.settings.color_reduce);
    if (const Result<void> wrote = write_palette(batch.output_dir / (name + ".gpl"), name, written,
            palette_layout(batch.context.settings));
        !wrote) {
        batch.counts.palette_error = wrote.error();
        ++batch.counts.count_fail;
    }
}

// One palette for every picture, in two passes: each picture is shrunk to
// its blocks and only they are kept; one palette is made from all of them,
// weighted by block area; then every kept picture takes its colours and is
// written.
void convert_with_shared_palette(Batch& batch)
{
    const std::size_t total = batch.inputs.size();
    std::vector<std::optional<ShrunkBlocks>> kept(total);
    std::vector<std::vector<WeightedColour>> colours(total);
    std::vector<std::optional<Error>> errors(total);
    std::vector<std::vector<std::string>> warnings(total);
    std::vector<double> ms(total, 0.0);
    run_chains(batch.chains, batch.control.jobs, batch.control.stop, batch.reporter, [&](int i) {
        const auto start = Clock::now();
        const std::filesystem::path& input = batch.inputs[std::size_t(i)];
        const Result<void> outcome = catching(input, [&] {
            const PictureProbe probe = probe_picture(input);
            // Blocks kept for one palette are written as PNGs.
            const Admission admitted
                = admission(probe, batch.context.settings, OutputKind::png, batch.gate);
            const MemoryGate::Ticket ticket(batch.gate, admitted.bytes);
            ShrunkBlocks shrunk
                = read_and_shrink(probe, batch.context, admitted.road, &warnings[i]);
            colours[i]
                = count_colours(shrunk.blocks.small, shrunk.column_weight, shrunk.row_weight);
            batch.gate.hold(bytes_of(shrunk));
            kept[i] = std::move(shrunk);
        });
        if (!outcome)
            errors[i] = outcome.error();
        ms[i] = milliseconds_since(start);
        report_progress(batch, i);
    });

    const ConversionSettings& settings = batch.context.settings;
    const std::optional<PaletteMatch> shared
        = palette_of_all(std::move(colours), settings.color_reduce, settings.locked_colours);

    run_chains(batch.chains, batch.control.jobs, batch.control.stop, batch.reporter, [&](int i) {
        if (!kept[i] && !errors[i]) // never started: the run was stopped
            return;
        const auto start = Clock::now();
        const Result<Written> outcome
            = errors[i] ? Result<Written>(*errors[i]) : catching(batch.inputs[std::size_t(i)], [&] {
                  BlockPicture& blocks = kept[i]->blocks;
                  if (shared)
                      map_to_palette(blocks.small, *shared, batch.context.settings.dither);
                  write_outputs(batch.outputs[std::size_t(i)], blocks, batch.context);
                  return Written::of(blocks, 0, std::move(warnings[i]));
              });
        if (!outcome)
            kept[i].reset();
        report(batch, batch.result_of(i, outcome, ms[i] + milliseconds_since(start)));
    });
    write_shared_palette(batch, kept);
}

} // namespace

BatchCounts convert_batch(const std::vector<std::filesystem::path>& input_paths,
    const std::filesystem::path& output_dir, const ConversionSettings& settings,
    const BatchControl& control)
{
    platform::reuse_freed_memory();
    Batch batch(input_paths, output_dir, settings, control);
    plan(batch);
    remove_leftovers(batch);
    if (settings.shared_palette)
        convert_with_shared_palette(batch);
    else
        convert_each(batch);
    // After a stop, what finished beyond an input never started is told too.
    batch.reporter.tell_rest();
    batch.counts.most_at_once = batch.gate.most_at_once();
    platform::release_kept_pixels();
    return batch.counts;
}

namespace {

// Where convert_one writes, and what: the kind given, or else a file's by
// its name and, since bytes have no name to follow, a sink's GIF when asked
// for or when following a GIF input that moves.
Destination destination_of(
    const OneOutput& output, const PictureProbe& probe, const ConversionSettings& settings)
{
    using Animation = ConversionSettings::Animation;
    if (!output.sink)
        return file_destination(output.file,
            output.kind.value_or(names_gif(output.file) ? OutputKind::gif : OutputKind::png),
            settings);
    const bool gif = settings.animation == Animation::gif
        || (settings.animation == Animation::follow && looks_like_gif(probe.bytes)
            && frame_count(probe.bytes) > 1);
    Destination destination;
    destination.kind = output.kind.value_or(gif ? OutputKind::gif : OutputKind::png);
    destination.sink = [&output](std::span<const std::uint8_t> written) {
        if (!output.sink(written)) {
            // The sink's name is "-", as a command line gives it.
            Error error(ErrorKind::cannot_write, {}, errno);
            error.path = "-";
            throw Failure(std::move(error));
        }
    };
    return destination;
}

} // namespace

PictureResult convert_one(const std::filesystem::path& input,
    std::optional<std::span<const std::uint8_t>> bytes, const OneOutput& output,
    const ConversionSettings& settings, int threads, bool record_settings, MemoryBudget memory)
{
    const auto start = Clock::now();
    std::optional<MemoryGate> gate;
    if (memory.bytes > 0 && memory.limit)
        gate.emplace(memory.bytes, MemoryGate::Kind::limit, platform::resident_memory_bytes());
    const JobContext context { settings, record_settings ? settings_text(settings) : std::string(),
        std::max(1, threads) };
    const Result<Written> outcome = catching(input, [&] {
        const PictureProbe probe = bytes ? probe_bytes(*bytes) : probe_picture(input);
        return convert_probed(
            probe, destination_of(output, probe, settings), context, gate ? &*gate : nullptr);
    });
    return result_from(input, output.sink ? std::filesystem::path("-") : output.file, outcome,
        milliseconds_since(start), PictureResult::Status::converted);
}

} // namespace dotart
