/*
 * Keeps the handlers in a map searched by exact text and the words in a vector that holds
 * registration order. add and remove change both together, so the two hold the same words.
 */
#include "engine/action_table.h"

#include <algorithm>

namespace quorrel::engine {

Json& StepCall::record() const {
    // A call without a record reads as an empty one (each thread its own, so writes stay local).
    thread_local Json empty;
    if (step) return *step;
    // Emptied on each such call, so writes made by one call are gone at the next.
    empty = Json::object();
    return empty;
}

bool ActionTable::add(const std::string& action, ActionHandler handler, bool replace) {
    if (!handler) return false;
    auto it = handlers_.find(action);
    if (it != handlers_.end()) {
        if (!replace) return false;
        // The word keeps its first place in the order.
        it->second = std::move(handler);
        return true;
    }
    handlers_.emplace(action, std::move(handler));
    order_.push_back(action);
    return true;
}

bool ActionTable::contains(std::string_view action) const { return handlers_.find(action) != handlers_.end(); }

// The pointer stays good until the word is removed; a replacement shows through it.
const ActionHandler* ActionTable::find(std::string_view action) const {
    auto it = handlers_.find(action);
    return it == handlers_.end() ? nullptr : &it->second;
}

bool ActionTable::remove(std::string_view action) {
    auto it = handlers_.find(action);
    if (it == handlers_.end()) return false;
    handlers_.erase(it);
    order_.erase(std::remove(order_.begin(), order_.end(), action), order_.end());
    return true;
}

}  // namespace quorrel::engine
