/*
 * Each appended line goes into both the run and the product deque under one mutex, and readers get
 * copies or joined text made under that same lock, so no reference to the buffers escapes.
 */
#include "engine/run_log.h"

namespace quorrel::engine {

namespace {

// Takes no lock itself, so the caller must hold mu_. With 5 lines and max_lines 2, start is 3 and
// the last two are joined.
std::string join_tail(const std::deque<std::string>& lines, size_t max_lines) {
    const size_t start = lines.size() > max_lines ? lines.size() - max_lines : 0;
    std::string out;
    for (size_t i = start; i < lines.size(); ++i) {
        if (i > start) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

void RunLogBuffers::append(const std::string& line) {
    std::lock_guard lock(mu_);
    run_.push_back(line);
    product_.push_back(line);
    // The 5001st line drops the oldest 1001 at once, so trimming is rare. Until then the product
    // buffer may exceed PRODUCT_KEEP.
    if (run_.size() > RUN_LIMIT) {
        run_.erase(run_.begin(), run_.begin() + static_cast<std::ptrdiff_t>(run_.size() - RUN_KEEP));
        if (product_.size() > PRODUCT_KEEP)
            product_.erase(product_.begin(), product_.begin() + static_cast<std::ptrdiff_t>(product_.size() - PRODUCT_KEEP));
    }
}

void RunLogBuffers::clear_run() {
    std::lock_guard lock(mu_);
    run_.clear();
}

void RunLogBuffers::clear_product() {
    std::lock_guard lock(mu_);
    product_.clear();
}

std::vector<std::string> RunLogBuffers::run_lines() const {
    std::lock_guard lock(mu_);
    return {run_.begin(), run_.end()};
}

std::vector<std::string> RunLogBuffers::product_lines() const {
    std::lock_guard lock(mu_);
    return {product_.begin(), product_.end()};
}

std::string RunLogBuffers::run_text() const {
    std::lock_guard lock(mu_);
    return join_tail(run_, run_.size());
}

// Right after clear_product() this falls back to the run's tail.
std::string RunLogBuffers::failure_text() const {
    std::lock_guard lock(mu_);
    if (!product_.empty()) return join_tail(product_, product_.size());
    return join_tail(run_, FAILURE_TAIL);
}

}  // namespace quorrel::engine
