#pragma once
// The action table: every action word a step may name, mapped to the handler that carries it
// out. The engine owns one table; the generic actions and every domain handler module register
// their words in it when the full engine is assembled, and the dispatcher looks a step's action
// up by exact text.
#include "engine/engine_types.h"
#include "foundation/json_util.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::engine {

// One step as the dispatcher hands it to a handler. `step` is the record as stored (handlers
// that read further fields read them unsubstituted, and a few leave __step_skip_reason or
// __ai_skip_reason in it for the caller); the text fields below are the substituted values the
// dispatcher prepared.
struct StepCall {
    Json* step = nullptr;
    std::string stage_name;
    std::string step_name;     // "未命名步骤" when the record has none
    std::string action;        // "点击" when the record has none
    std::string action_value;  // substituted (the script of 执行JS as stored)
    std::string locator;
    std::string fallback_locator;
    std::string pre_hover_locator;
    std::string fallback_pre_hover_locator;
    std::string locator_type = "xpath";
    std::string element_type = "普通元素";
    double wait = 10;  // the effective wait in seconds

    Json& record() const;
};

using ActionHandler = std::function<StepResult(const StepCall& call)>;

class ActionTable {
public:
    // Registers a handler for an action word. A word is registered once: a second registration
    // of the same word is refused (false) unless `replace` is set.
    bool add(const std::string& action, ActionHandler handler, bool replace = false);
    bool contains(std::string_view action) const;
    // The handler of the word, or nullptr.
    const ActionHandler* find(std::string_view action) const;
    bool remove(std::string_view action);
    // The registered words in the order of registration.
    const std::vector<std::string>& actions() const { return order_; }
    size_t size() const { return handlers_.size(); }

private:
    std::map<std::string, ActionHandler, std::less<>> handlers_;
    std::vector<std::string> order_;
};

}  // namespace quorrel::engine
