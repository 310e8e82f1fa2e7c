#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace deadline
{
// Runs the job on a thread of its own and waits for it at most `limit`, so that a hang fails
// the test instead of stopping it. A job still running then is left to run: whatever it uses
// must be owned by the job itself (captured by value or through a shared_ptr).
inline bool finishesWithin (std::function<void()> job, std::chrono::milliseconds limit)
{
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();

    std::thread worker ([job = std::move (job), finished]
    {
        job();
        finished->set_value();
    });

    if (future.wait_for (limit) == std::future_status::ready)
    {
        worker.join();
        return true;
    }

    worker.detach();
    return false;
}
} // namespace deadline
