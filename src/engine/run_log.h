#pragma once
// The run's two log buffers: every stored line of the run, and the lines since the current
// product began. Bounded: past 5000 lines the run buffer keeps its last 4000, and at that
// moment the product buffer keeps its last 2000. Safe to use from several threads.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace quorrel::engine {

class RunLogBuffers {
public:
    static constexpr size_t RUN_LIMIT = 5000;
    static constexpr size_t RUN_KEEP = 4000;
    static constexpr size_t PRODUCT_KEEP = 2000;
    static constexpr size_t FAILURE_TAIL = 800;

    void append(const std::string& line);
    void clear_run();
    void clear_product();

    std::vector<std::string> run_lines() const;
    std::vector<std::string> product_lines() const;
    // The run buffer joined with "\n" ("" when empty).
    std::string run_text() const;
    // The product buffer joined with "\n" when not empty, else the run buffer's last 800 lines.
    std::string failure_text() const;

private:
    mutable std::mutex mu_;
    std::deque<std::string> run_;
    std::deque<std::string> product_;
};

}  // namespace quorrel::engine
