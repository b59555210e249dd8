// Waits that can lose a wake-up with MinGW's GCC 12, each of which the check names; the
// lawful waits beside them pass (std::latch in this comment is not read).
#include <atomic>
#include <latch>

void StartTogether(std::atomic<int>& flag) {
    std::latch start(2);
    start.arrive_and_wait();
    flag.wait(0);
    flag.notify_all();
}
