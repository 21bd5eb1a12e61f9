// A deliberate data race, for the ThreadSanitizer build only. Its test
// passes only when ThreadSanitizer reports this race, so a suppression
// widened until it hides races in our own code turns the run red.
#include <atomic>
#include <cstdio>
#include <thread>

namespace {

int shared_value = 0; // written by two threads with nothing ordering them
std::atomic<bool> first_done { false };

} // namespace

int main()
{
    // The relaxed flag only makes the second write come after the first in
    // time; it creates no happens-before, so the race is there on every run
    // and the first write is still in ThreadSanitizer's memory when the
    // second one comes.
    std::thread first([] {
        shared_value = 1;
        first_done.store(true, std::memory_order_relaxed);
    });
    std::thread second([] {
        while (!first_done.load(std::memory_order_relaxed))
            std::this_thread::yield();
        shared_value = 2;
    });
    first.join();
    second.join();
    std::printf("shared_value = %d\n", shared_value);
    return 0;
}
