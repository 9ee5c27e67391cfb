#pragma once
// Background work for the one thread that owns the tree: a job runs on a worker
// thread and hands back what is to run on the main thread, which the host runs
// between ticks by calling deliver().

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace stage {

class Diagnostics;

class WorkQueue {
public:
    // Runs on the main thread; the job's captures and results die there too.
    using Delivery = std::function<void()>;
    // Runs on a worker thread. A requested stop means nobody wants the result any more.
    using Job = std::function<Delivery(std::stop_token)>;

    // At most `workers` threads (0: a few, by the machine), started only as jobs
    // need them, so a lesson that never loads anything runs on its one thread. A job
    // that throws is told to `diagnostics` (null: standard error), by its name, when its
    // delivery would have run; the worker goes on.
    explicit WorkQueue(unsigned workers = 0, Diagnostics* diagnostics = nullptr);
    ~WorkQueue();  // drops what is not delivered; joins the workers
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // `name` says what the job does, for a person ("loading tessaly/1.svg"); `stop`
    // lets the submitter give up on the job, queued or running.
    void submit(std::string name, Job job, std::stop_token stop = {});
    // Drops `held` on a worker, so that its megabytes go back off the main thread. The
    // job is the core's own code: a module may hand over what it holds and be unloaded
    // before the job runs, which a job of the module's own would not survive.
    void letGo(std::string name, std::shared_ptr<const void> held);
    // Main thread: runs every delivery that has arrived, in order of completion.
    std::size_t deliver();
    // Submitted and not yet delivered.
    std::size_t underWay() const;
    // Blocks until every job submitted so far has completed (not delivered), or the time is up.
    bool waitUntilCompleted(std::chrono::milliseconds timeout);
    // Called on a worker thread each time a job completes: lets a sleeping main loop wake.
    void setWakeup(std::function<void()> wake);
    // Runs `part(i)` for each i below `count` and returns once every part has run: the
    // calling thread takes parts, and so do workers that are free, ahead of queued jobs.
    // For work that one frame needs whole (a large raster drawn in bands); nothing is
    // delivered, and `part` must be safe to run on several threads at once. What a part
    // throws is thrown here once all have run.
    void forEach(std::size_t count, const std::function<void(std::size_t)>& part);

private:
    struct Task {
        std::string name;
        Job job;
        std::stop_token stop;
    };
    void work();

    mutable std::mutex mutex_;
    // A plain flag and condition, not the workers' stop tokens: with mingw's libstdc++ a
    // worker woken by a stop request could wait for ever on the stop callback's semaphore,
    // and the lesson hung as it closed.
    std::condition_variable wake_;
    bool quitting_ = false;
    std::condition_variable completed_;
    std::deque<Task> queued_;
    std::deque<std::function<void()>> helping_;  // forEach's calls for help, before any job
    std::vector<Delivery> done_;
    std::size_t running_ = 0;
    std::size_t undelivered_ = 0;
    unsigned maxWorkers_ = 0;
    Diagnostics* diagnostics_;
    std::size_t idle_ = 0;  // workers waiting for a job
    std::function<void()> wakeup_;
    std::vector<std::jthread> workers_;  // last: they stop and join before the rest goes
};

}  // namespace stage
