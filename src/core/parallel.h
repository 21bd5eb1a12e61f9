#pragma once

#include <exception>
#include <thread>
#include <vector>

namespace dotart {

// Runs task(0) .. task(count - 1) at once, task 0 on the calling thread, and
// returns when all are done. The first exception any task throws is
// rethrown here, after every task has finished.
template <typename Task> void run_in_parallel(int count, const Task& task)
{
    std::vector<std::exception_ptr> errors(count > 0 ? std::size_t(count) : 0);
    const auto guarded = [&](int i) {
        try {
            task(i);
        } catch (...) {
            errors[std::size_t(i)] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(errors.size());
        for (int i = 1; i < count; ++i)
            helpers.emplace_back(guarded, i);
        if (count > 0)
            guarded(0);
    }
    for (const std::exception_ptr& error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
}

} // namespace dotart
