#pragma once
// A UTF-8 std::string as a QString, under the short names the window code uses.
#include <QString>

#include <string>

namespace quorrel::app::qt_text {

inline QString q(const std::string& s) { return QString::fromStdString(s); }
inline QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace quorrel::app::qt_text
