/*
 * Runs named jobs on a small pool of worker threads and hands their results back to the main
 * thread. A task goes from queued_ to a worker, and the delivery it returns waits in done_ until
 * deliver() runs it. forEach takes another path: it puts calls for help in helping_, which workers
 * empty before they look at queued_, and the caller works alongside them. mutex_ guards the queues
 * and counters, and is released while jobs, parts, deliveries and the wakeup run.
 */
#include "stage/WorkQueue.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>

#include "stage/Services.h"

namespace stage {

WorkQueue::WorkQueue(unsigned workers, Diagnostics* diagnostics)
    : maxWorkers_(workers ? workers : std::clamp(std::thread::hardware_concurrency(), 2u, 4u)),
      diagnostics_(diagnostics ? diagnostics : &stderrDiagnostics()) {}

WorkQueue::~WorkQueue() {
    {
        // Set under the lock, so a worker that has just tested the wait condition cannot miss the
        // notification. Jobs still queued are never started, but a job already running is waited
        // for by the join.
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    wake_.notify_all();
    workers_.clear();
}

void WorkQueue::letGo(std::string name, std::shared_ptr<const void> held) {
    submit(std::move(name), [held = std::move(held)](const std::stop_token&) mutable {
        held.reset();
        return Delivery{};
    });
}

void WorkQueue::submit(std::string name, Job job, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        // A worker that was notified but has not yet woken still counts as idle, and its task
        // still counts as queued, so the two sizes compare fairly: with one idle worker and two
        // queued tasks, another thread is started if the limit allows.
        queued_.push_back({std::move(name), std::move(job), std::move(stop)});
        ++undelivered_;
        // Only the main thread submits, so the workers are never started or joined concurrently.
        if (queued_.size() > idle_ && workers_.size() < maxWorkers_)
            workers_.emplace_back([this] { work(); });
    }
    wake_.notify_one();
}

void WorkQueue::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            wake_.wait(lock, [&] { return quitting_ || !queued_.empty() || !helping_.empty(); });
            --idle_;
            if (quitting_) return;
            if (!helping_.empty()) {
                const auto help = std::move(helping_.front());
                helping_.pop_front();
                lock.unlock();
                help();
                continue;
            }
            task = std::move(queued_.front());
            queued_.pop_front();
            ++running_;
        }
        Delivery delivery;
        // A job that nobody wants any more is not even started.
        // Thrown on a worker, a fault would end the process: it is told on the main thread instead.
        if (!task.stop.stop_requested()) {
            try {
                delivery = task.job(task.stop);
            } catch (const std::exception& e) {
                delivery = [d = diagnostics_, what = "the background job " + task.name +
                                                     " failed: " + e.what()] { d->report(what); };
            } catch (...) {
                delivery = [d = diagnostics_, what = "the background job " + task.name + " failed"] {
                    d->report(what);
                };
            }
        }
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            // The running count drops under the same lock that stores the delivery, so whoever
            // sees no job running also finds its result in done_. A job without a delivery gets an
            // empty one, which keeps undelivered_ in step with the size of done_.
            --running_;
            // Captures are released on the main thread, where the tree lives.
            done_.push_back(delivery ? std::move(delivery) : Delivery([] {}));
            task.job = nullptr;
            // Copied under the lock and called after it, so the wakeup may itself call into the
            // queue without deadlock.
            wake = wakeup_;
        }
        completed_.notify_all();
        if (wake) wake();
    }
}

std::size_t WorkQueue::deliver() {
    std::vector<Delivery> ready;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that deliveries run unlocked and may submit more jobs; what completes
        // meanwhile waits for the next call.
        ready.swap(done_);
        undelivered_ -= ready.size();
    }
    for (auto& d : ready) d();
    return ready.size();
}

std::size_t WorkQueue::underWay() const {
    std::lock_guard lock(mutex_);
    return undelivered_;
}

bool WorkQueue::waitUntilCompleted(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Calls for help from forEach are not counted here, only submitted jobs.
    return completed_.wait_for(lock, timeout, [&] { return queued_.empty() && running_ == 0; });
}

void WorkQueue::forEach(std::size_t count, const std::function<void(std::size_t)>& part) {
    // Parts are claimed one at a time by whoever is free; a helper that starts after the
    // last was claimed touches nothing but this shared count.
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::size_t count = 0;
        const std::function<void(std::size_t)>* part = nullptr;
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t done = 0;
        std::exception_ptr thrown;
    };
    // Shared ownership, because a helper may start after forEach has returned. It then finds next
    // at or past count and never follows part, which points at the caller's argument.
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->part = &part;
    const auto take = [shared] {
        for (std::size_t i; (i = shared->next.fetch_add(1)) < shared->count;) {
            std::exception_ptr thrown;
            try {
                (*shared->part)(i);
            } catch (...) {
                thrown = std::current_exception();
            }
            std::lock_guard lock(shared->mutex);
            // Only the first exception is kept. A part that throws still counts as done, or the
            // caller would wait for ever.
            if (thrown && !shared->thrown) shared->thrown = thrown;
            if (++shared->done == shared->count) shared->finished.notify_all();
        }
    };
    if (count > 1) {
        std::lock_guard lock(mutex_);
        // The caller is one of the threads, so 4 parts need at most 3 helpers. With one worker
        // idle, up to two more are started, within maxWorkers_.
        const std::size_t helpers = std::min<std::size_t>(count - 1, maxWorkers_);
        for (std::size_t h = 0; h < helpers; ++h) helping_.emplace_back(take);
        for (std::size_t free = idle_; free < helpers && workers_.size() < maxWorkers_; ++free)
            workers_.emplace_back([this] { work(); });
    }
    wake_.notify_all();
    // The caller can finish every part by itself, so busy workers delay nothing. With a count of 0
    // no part is claimed and the wait below ends at once.
    take();
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == shared->count; });
    if (shared->thrown) std::rethrow_exception(shared->thrown);
}

void WorkQueue::setWakeup(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wake);
}

}  // namespace stage
