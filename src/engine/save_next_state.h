#pragma once
// The category-mapping page's 保存，下一步, read in one page script: "usable" when a match shows
// without a disabled attribute or a class naming disabled, "blocked" when there are matches but
// none is usable, "absent" when there is none (or the page cannot be read).
#include "foundation/webdriver/webdriver.h"

#include <string>

namespace quorrel::engine {

std::string save_next_button_state(webdriver::Session* d);

}  // namespace quorrel::engine
