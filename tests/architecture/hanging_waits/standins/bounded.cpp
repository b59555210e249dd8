// A condition variable waited on with a bound, and notified: lawful.
#include <chrono>
#include <condition_variable>
#include <mutex>

bool WaitBriefly(std::condition_variable& done, std::mutex& mutex, bool& flag) {
    std::unique_lock lock(mutex);
    done.notify_one();
    return done.wait_for(lock, std::chrono::seconds(1), [&] { return flag; });
}
