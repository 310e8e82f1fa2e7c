#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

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

// For a call that must stay on this thread (one that needs the message thread, which a
// worker would wait for) and might hang: ends the process with a message when the scope has
// not been left within `limit`.
class Watchdog
{
public:
    Watchdog (std::string whatMustReturn, std::chrono::milliseconds limit)
        : what (std::move (whatMustReturn)),
          watcher ([this, limit]
          {
              std::unique_lock<std::mutex> lock (mutex);

              if (! left.wait_for (lock, limit, [this] { return scopeLeft; }))
              {
                  std::fprintf (stderr, "%s did not return within %lld ms\n", what.c_str(), (long long) limit.count());
                  std::fflush (stderr);
                  std::_Exit (1);
              }
          })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            scopeLeft = true;
        }

        left.notify_one();
        watcher.join();
    }

private:
    std::string what;
    std::mutex mutex;
    std::condition_variable left;
    bool scopeLeft = false;
    std::thread watcher;
};
} // namespace deadline
