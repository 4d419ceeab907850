#pragma once
// A keyword list edited as chips: an entry with "添加", and under it an area of chips (word and
// "×") that wraps to the area's width and sets its own height. The list is stored in one text
// setting, comma-joined; a stored text in another form (full-width commas, semicolons, "|",
// repeats) is shown cleaned but stays as it is until the next add or remove rewrites it.
#include "app/settings_vars.h"

#include <QWidget>

#include <string>
#include <vector>

class QLineEdit;

namespace quorrel::settings_pages {

class KeywordTagEditor : public QWidget {
public:
    // `name` prefixes the object names of the entry ("<name>_entry") and the chip area
    // ("<name>_chips").
    KeywordTagEditor(const app::SettingVarPtr& var, const std::string& name, QWidget* parent = nullptr);

    const std::vector<std::string>& words() const { return words_; }
    QLineEdit* entry() const { return entry_; }
    QWidget* chip_area() const { return area_; }

    // The words become the stored text's; the chips are redrawn.
    void reload();
    // Adds the entry's words that are not in the list yet (ignoring case) and clears the entry.
    void add();
    // Drops every word equal to `word` ignoring case.
    void remove(const std::string& word);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void write();
    void paint();
    void relayout();

    app::SettingVarPtr var_;
    std::vector<std::string> words_;
    QLineEdit* entry_ = nullptr;
    QWidget* area_ = nullptr;
    std::vector<QWidget*> chips_;
    bool writing_ = false;
    bool laying_out_ = false;
};

}  // namespace quorrel::settings_pages
