/*
 * Starts threads for the tasks from 1 up until one cannot be had, then runs what is left itself
 * and joins.
 */
#include "ppf/thread_pool.h"

#include <system_error>
#include <thread>
#include <vector>

namespace ppf {

void runTasks(size_t count, const std::function<void(size_t)>& task,
              const std::function<void(size_t others)>& meanwhile) {
    std::vector<std::thread> pool;
    // Outlives the loop: with count 4 and a failure at 2, the caller runs 0, 2 and 3.
    size_t k = 1;
    for (; k < count; ++k) {
        try {
            pool.emplace_back(task, k);
        } catch (const std::system_error&) {
            break;  // the calling thread takes this task and the rest
        }
    }
    if (meanwhile) meanwhile(pool.size());
    if (count > 0) task(0);
    for (; k < count; ++k) task(k);
    for (auto& t : pool) t.join();
}

}  // namespace ppf
