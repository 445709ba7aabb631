// A deliberate data race: two threads write one plain int, ordered only by a relaxed atomic flag,
// which gives no happens-before. The race detector must report it.
#include <atomic>
#include <cstdio>
#include <thread>

static int shared = 0;
static std::atomic<bool> started{false};

int main()
{
    std::thread writer([] {
        shared = 1;
        started.store(true, std::memory_order_relaxed);
    });
    while (!started.load(std::memory_order_relaxed)) {
    }
    shared = 2;
    writer.join();
    std::printf("%d\n", shared);
    return 0;
}
