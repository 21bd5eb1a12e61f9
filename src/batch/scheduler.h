#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

// The batch's scheduling, apart from what is done to a picture: the order
// in which inputs run, how many at once, within what memory, and how the
// results reach the caller.
namespace dotart {

// Lets a picture start only while the memory the pictures in progress will
// take, with it, fits the budget, so that a few huge pictures at once cannot
// exhaust memory; a picture larger than the whole budget waits until it can
// run alone. A budget of 0 admits everything. A `limit` is a promise
// instead: a picture larger than it fails (over_memory_limit) rather than
// run, and pixel blocks kept for reuse are let go when they would not fit
// beside the pictures in progress.
class MemoryGate {
public:
    enum class Kind { budget, limit };

    // `taken`: what the process holds already (the program, its libraries),
    // part of a limit.
    explicit MemoryGate(std::uint64_t budget, Kind kind = Kind::budget, std::uint64_t taken = 0);

    // Whether `bytes` would pass a limit now (always, for a budget): enter
    // throws where this is false.
    bool could_enter(std::uint64_t bytes) const;
    // Throws Failure (over_memory_limit) past a limit.
    void enter(std::uint64_t bytes);
    void leave(std::uint64_t bytes);
    int most_at_once() const;

    // Counts `bytes` that outlive a picture's turn (its blocks, kept for a
    // second pass) until dropped; no picture waits for them to go.
    void hold(std::uint64_t bytes);
    void drop(std::uint64_t bytes);

    // Holds `bytes` of the gate from construction until release() or the end.
    class Ticket {
    public:
        Ticket(MemoryGate& gate, std::uint64_t bytes);
        ~Ticket() { release(); }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        void release();

    private:
        MemoryGate* gate_;
        std::uint64_t bytes_;
    };

private:
    const std::uint64_t budget_;
    const Kind kind_;
    const std::uint64_t taken_;
    mutable std::mutex mutex_;
    std::condition_variable admission_;
    std::uint64_t in_use_ = 0; // pictures' and held
    std::uint64_t held_ = 0;
    int at_once_ = 0;
    int most_at_once_ = 0;
};

// The order inputs run in: a chain for each output name, holding the inputs
// that write it in input order, so that the last of them is the one kept
// whatever the number of jobs.
struct Chains {
    std::vector<int> heads; // the first input of each chain, in input order
    std::vector<int> next; // each input's successor in its chain, or -1
};

// Orders what the workers report and tells it one thing at a time, outside
// any lock: progress as pictures finish, results in input order as soon as
// all earlier inputs are done. What is told is a closure the worker made;
// whichever thread finds nobody telling tells everything that is ready.
class Reporter {
public:
    using Tell = std::function<void()>;

    // From any thread.
    void progressed(Tell tell);
    void finished(int index, Tell tell);

    // Runs `work` on `threads` threads and returns when all have ended.
    void run(int threads, const std::function<void()>& work);

    // After a stop: tells the results held back behind an input that never
    // started.
    void tell_rest();

private:
    // Tells what is ready, unless another thread is telling (it will tell
    // this too). Called with `lock` held on `mutex_`.
    void tell_ready(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::vector<Tell> progressed_;
    std::map<int, Tell> waiting_; // finished, not yet told
    int next_to_tell_ = 0;
    bool telling_ = false;
};

// Runs `step` on every input, `jobs` chains at once, the inputs of a chain
// one after the other; nothing new starts once `stop` is set.
void run_chains(const Chains& chains, int jobs, const std::atomic<bool>* stop, Reporter& reporter,
    const std::function<void(int input)>& step);

} // namespace dotart
