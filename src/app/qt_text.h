#pragma once
// A UTF-8 std::string as a QString, under the short name the window code uses.
#include <QString>

#include <string>

namespace quorrel::app::qt_text {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace quorrel::app::qt_text
