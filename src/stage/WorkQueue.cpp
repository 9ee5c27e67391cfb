#include "stage/WorkQueue.h"

#include <algorithm>
#include <exception>
#include <string>

#include "stage/Services.h"

namespace stage {

WorkQueue::WorkQueue(unsigned workers, Diagnostics* diagnostics)
    : maxWorkers_(workers ? workers : std::clamp(std::thread::hardware_concurrency(), 2u, 4u)),
      diagnostics_(diagnostics ? diagnostics : &stderrDiagnostics()) {}

WorkQueue::~WorkQueue() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    wake_.notify_all();
    workers_.clear();
}

void WorkQueue::submit(std::string name, Job job, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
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
            wake_.wait(lock, [&] { return quitting_ || !queued_.empty(); });
            --idle_;
            if (quitting_) return;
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
            --running_;
            // Captures are released on the main thread, where the tree lives.
            done_.push_back(delivery ? std::move(delivery) : Delivery([] {}));
            task.job = nullptr;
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
    return completed_.wait_for(lock, timeout, [&] { return queued_.empty() && running_ == 0; });
}

void WorkQueue::setWakeup(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wake);
}

}  // namespace stage
