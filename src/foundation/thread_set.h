#pragma once
// Threads of an owner that are joined as soon as they are seen finished, and all of them when the
// owner asks (at the latest when the set is destroyed): none piles up, none outlives its owner.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorrel {

class ThreadSet {
public:
    ThreadSet() = default;
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;
    ~ThreadSet() { join_all(); }

    // Joins the threads that have finished, then runs fn on a thread of its own (an exception
    // escaping fn ends that thread quietly).
    void run(std::function<void()> fn) {
        join_finished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread t([fn = std::move(fn), done]() mutable {
            {
                std::function<void()> work;
                work.swap(fn);
                try {
                    work();
                } catch (...) {
                }
            }  // the work and everything it captured are released before the thread counts as done
            *done = true;
        });
        std::lock_guard lock(mutex_);
        entries_.push_back(Entry{std::move(t), std::move(done)});
    }

    // Joins the threads whose work has ended (each has only its return left).
    void join_finished() {
        std::vector<std::thread> finished;
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->done->load()) {
                    finished.push_back(std::move(it->thread));
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& t : finished) t.join();
    }

    // Waits for every thread and joins it. Never from one of the set's own threads.
    void join_all() {
        std::vector<Entry> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(entries_);
        }
        for (auto& e : all)
            if (e.thread.joinable()) e.thread.join();
    }

    // The threads not yet joined.
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace quorrel
