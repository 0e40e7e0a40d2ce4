// Running a pass's tasks on threads of their own, for the sector passes.
#pragma once

#include <cstddef>
#include <functional>

namespace ppf {

// Runs task(k) for every k in [0, count): task 0 on the calling thread, the
// others each on a thread of its own. Where no thread can be had, that task
// and the ones after it run on the calling thread too. `meanwhile` (may be
// null) runs on the calling thread once the threads are started, before its
// own tasks, and learns how many threads there are besides it. Returns after
// every task has finished.
void runTasks(size_t count, const std::function<void(size_t)>& task,
              const std::function<void(size_t others)>& meanwhile = nullptr);

}  // namespace ppf
