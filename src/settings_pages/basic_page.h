#pragma once
// The first page of every mode, "📋 基本信息（必填）": the Chrome path, the shop, the category
// search with its index and pick mode, the batch size and start row, the variant theme rules,
// and the packaging: the kilogram weight (full, haituo) or weight, package size, stock and their
// priorities (self).
#include "settings_pages/pages_context.h"

#include <QSpinBox>

#include <string>

class QTabWidget;

namespace quorrel::settings_pages {

class RuleListEditors;

// The category index box: 1..99 by the arrows, any text while typing; on leaving the box or on
// Return the text is corrected by the index rule (blank and non-numbers give 1, numbers are
// clamped to 1..99 and written plainly: "07" gives 7).
class CategoryIndexSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit CategoryIndexSpinBox(QWidget* parent = nullptr);
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    QLineEdit* line_edit() const { return lineEdit(); }
};

// The page for the mode. The variant theme list is registered with the editors and drawn.
void create_basic_config_tab(PagesContext& context, RuleListEditors& editors, QTabWidget& notebook,
                             const std::string& mode);

}  // namespace quorrel::settings_pages
