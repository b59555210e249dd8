#include <barrier>
#include <semaphore>

inline std::counting_semaphore<4> slots{0};
inline std::binary_semaphore one{0};
inline void Arrive(std::atomic_flag& flag) { std::atomic_flag_wait(&flag, false); }
