/*
 * Runs a batch's inputs on several threads while bounding their memory and ordering their reports.
 * run_chains hands whole chains to the workers that Reporter::run starts. MemoryGate makes a job
 * wait, or refuses it, by the bytes it asks for, and a Ticket ties those bytes to one job.
 * Reporter passes results on in index order, one thread telling at a time.
 */
#include "batch/scheduler.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "core/failure.h"
#include "platform/platform.h"

namespace dotart {

// Under a limit, memory already taken comes off the budget: 1000 with 300 taken leaves 700, and
// 1200 taken leaves 0 instead of wrapping round. Since taken_ is capped too, budget_ + taken_ is
// again the limit first given.
MemoryGate::MemoryGate(std::uint64_t budget, Kind kind, std::uint64_t taken)
    : budget_(kind == Kind::limit ? budget - std::min(budget, taken) : budget)
    , kind_(kind)
    , taken_(std::min(budget, taken))
{
}

namespace {

std::string megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

} // namespace

// Counts held bytes but not those of running jobs, which will leave: true means that waiting can
// help.
bool MemoryGate::could_enter(std::uint64_t bytes) const
{
    const std::lock_guard lock(mutex_);
    return kind_ != Kind::limit || bytes + held_ <= budget_;
}

void MemoryGate::enter(std::uint64_t bytes)
{
    std::unique_lock lock(mutex_);
    if (kind_ == Kind::limit && bytes + held_ > budget_)
        fail(ErrorKind::over_memory_limit,
            "about " + megabytes(bytes) + " needed; the limit is " + megabytes(budget_ + taken_)
                + ", of which " + megabytes(taken_ + held_) + " already held");
    // A budget of 0 means no waiting. A job larger than a budget that is no limit still gets in
    // once no other runs, so it cannot wait forever.
    if (budget_ > 0)
        admission_.wait(lock, [&] { return at_once_ == 0 || in_use_ + bytes <= budget_; });
    if (kind_ == Kind::limit && in_use_ + bytes + platform::kept_pixel_bytes() > budget_)
        platform::release_kept_pixels();
    in_use_ += bytes;
    most_at_once_ = std::max(most_at_once_, ++at_once_);
}

void MemoryGate::leave(std::uint64_t bytes)
{
    {
        const std::lock_guard lock(mutex_);
        in_use_ -= bytes;
        --at_once_;
    }
    // Waiters ask for different amounts, so all must check again.
    admission_.notify_all();
}

// Held bytes count against the budget without counting as a job, and stay until a drop of the same
// size.
void MemoryGate::hold(std::uint64_t bytes)
{
    const std::lock_guard lock(mutex_);
    in_use_ += bytes;
    held_ += bytes;
}

void MemoryGate::drop(std::uint64_t bytes)
{
    {
        const std::lock_guard lock(mutex_);
        in_use_ -= bytes;
        held_ -= bytes;
    }
    admission_.notify_all();
}

int MemoryGate::most_at_once() const
{
    const std::lock_guard lock(mutex_);
    return most_at_once_;
}

MemoryGate::Ticket::Ticket(MemoryGate& gate, std::uint64_t bytes)
    : gate_(&gate)
    , bytes_(bytes)
{
    // If this throws, no ticket exists and nothing has to be given back.
    gate.enter(bytes);
}

void MemoryGate::Ticket::release()
{
    // Clearing gate_ first makes a second release do nothing.
    if (gate_)
        std::exchange(gate_, nullptr)->leave(bytes_);
}

void Reporter::progressed(Tell tell)
{
    std::unique_lock lock(mutex_);
    progressed_.push_back(std::move(tell));
    tell_ready(lock);
}

void Reporter::finished(int index, Tell tell)
{
    std::unique_lock lock(mutex_);
    waiting_.insert_or_assign(index, std::move(tell));
    tell_ready(lock);
}

// Needs the lock held. With 3, 4 and 6 waiting and 3 due, it tells 3 and 4 and stops at 5.
void Reporter::tell_ready(std::unique_lock<std::mutex>& lock)
{
    // The thread already telling looks again before it stops, so it picks up what was just queued.
    if (telling_)
        return;
    telling_ = true;
    for (;;) {
        std::vector<Tell> ready;
        ready.swap(progressed_);
        for (auto it = waiting_.find(next_to_tell_); it != waiting_.end();
             it = waiting_.find(++next_to_tell_)) {
            ready.push_back(std::move(it->second));
            waiting_.erase(it);
        }
        if (ready.empty()) {
            telling_ = false;
            return;
        }
        // Tells run unlocked so that workers can go on reporting; telling_ stays set, which keeps
        // the order.
        lock.unlock();
        for (const Tell& tell : ready)
            tell();
        lock.lock();
    }
}

void Reporter::run(int threads, const std::function<void()>& work)
{
    // The jthreads join as the vector is destroyed, so run returns only after every worker has
    // ended.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(work);
}

// Tells, in index order, the results still waiting behind an input that never finished.
void Reporter::tell_rest()
{
    std::map<int, Tell> rest;
    {
        const std::lock_guard lock(mutex_);
        rest.swap(waiting_);
    }
    for (const auto& [index, tell] : rest)
        tell();
}

void run_chains(const Chains& chains, int jobs, const std::atomic<bool>* stop, Reporter& reporter,
    const std::function<void(int input)>& step)
{
    const auto stopped = [stop] { return stop && stop->load(); };
    std::atomic<std::size_t> next_chain = 0;
    // Never more threads than chains, and at least one: 8 jobs for 3 chains start 3.
    const int threads = std::clamp(jobs, 1, std::max(1, int(chains.heads.size())));
    reporter.run(threads, [&] {
        for (std::size_t c = next_chain++; c < chains.heads.size() && !stopped();
             c = next_chain++) {
            // A chain stays on one thread, its inputs in order, until a negative next ends it. A
            // stop takes effect between steps.
            for (int i = chains.heads[c]; i >= 0; i = chains.next[std::size_t(i)]) {
                if (stopped())
                    return;
                step(i);
            }
        }
    });
}

} // namespace dotart
