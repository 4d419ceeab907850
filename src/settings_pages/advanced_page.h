#pragma once
// Every mode's advanced page: the window theme (self page only), the pause between steps and the
// browser display mode (shared settings, one value for all modes, created by the first page built
// when absent), the AI title prompt (a box copied into `<mode>__ai_title_prompt` on every key
// release and focus-out, registered in views.ai_title_text_widgets), the switches of the optional
// step groups (`<mode>__adv_opt_*`, on by default) and the per-product screen recording switch.
#include "settings_pages/pages_context.h"

#include <QObject>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QTabWidget;

namespace quorrel::settings_pages {

// The prompt shown and stored until the user edits it.
extern const char* const DEFAULT_AI_TITLE_PROMPT;

// The optional step groups a mode's page offers, in page order: (switch, text).
std::vector<std::pair<std::string, std::string>> advanced_step_groups(const std::string& mode);

class AdvancedPage : public QObject {
    Q_OBJECT
public:
    explicit AdvancedPage(PagesContext& context, QObject* parent = nullptr);

    void create_advanced_config_tab(QTabWidget& notebook, const std::string& mode);
    // Every mode's prompt box emptied and refilled from its setting (after a load).
    void _refresh_ai_title_text();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PagesContext& ctx_;
};

}  // namespace quorrel::settings_pages
