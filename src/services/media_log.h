#pragma once
// The log callback of the media helpers (slide video, detail HTML, detail grid): a message and
// its level word ("INFO", "SUCCESS", "WARNING", "ERROR").
#include <functional>
#include <string>

namespace quorrel::services {

using MediaLogFn = std::function<void(const std::string& message, const std::string& level)>;

}  // namespace quorrel::services
