#pragma once
// The desktop clipboard of the program for the pricing actions: QClipboard, always used on the
// GUI thread. A worker thread posts the call to the GUI loop and waits for it, so the GUI loop
// must be running (it serves the clipboard while the browser pastes).
#include "pricing/clipboard.h"

#include <memory>

namespace quorrel::app {

std::shared_ptr<pricing::Clipboard> make_qt_clipboard();

}  // namespace quorrel::app
