#pragma once
// The desktop clipboard as the pricing actions use it: read and write plain text. The program
// hands its own (run on the GUI thread) to the module; errors are thrown as std::runtime_error.
#include <memory>
#include <string>

namespace quorrel::pricing {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::string read_text() = 0;
    virtual void write_text(const std::string& text) = 0;
};

// A clipboard that fails every call (a run without a desktop clipboard).
std::shared_ptr<Clipboard> unavailable_clipboard();

}  // namespace quorrel::pricing
