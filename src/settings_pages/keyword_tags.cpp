/*
 * Shows a keyword list held in one text setting as removable chips. The setting's text goes
 * through split_keyword_text() into words_, and paint() builds a chip per word. Edits run the
 * other way: add() and remove() change words_, then write() joins it into the setting and
 * repaints. A subscription reloads the list when the setting changes from elsewhere, and writing_
 * keeps the editor's own write from coming back that way. The chips have no layout manager in the
 * area; relayout() places them by hand after a repaint and on a resize.
 */
#include "settings_pages/keyword_tags.h"

#include "app/ui_scale.h"
#include "foundation/text_util.h"
#include "settings_pages/image_page.h"
#include "settings_pages/page_widgets.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace quorrel::settings_pages {

using app::scale_px;
using app::ui_font;

namespace {

constexpr int kMinHeight = 28;
constexpr int kGap = 6;

}  // namespace

// Separators are all turned into commas first, so one pass over commas is enough. Repeats are
// found by their lower-case form and the first spelling wins: "Foo;foo|bar" gives "Foo" and "bar".
std::vector<std::string> split_keyword_text(const std::string& text) {
    std::string normalised = text;
    for (const char* sep : {"，", "；", ";", "\n", "\r", "|"}) normalised = text::replace_all(normalised, sep, ",");
    std::vector<std::string> out;
    std::set<std::string> seen;
    size_t start = 0;
    // start may equal the size, which gives one last empty piece that is dropped. When no comma is
    // left, end is the size, so start becomes size + 1 and the loop ends.
    while (start <= normalised.size()) {
        size_t end = normalised.find(',', start);
        if (end == std::string::npos) end = normalised.size();
        const std::string word = text::trim(normalised.substr(start, end - start));
        if (!word.empty() && seen.insert(text::to_lower(word)).second) out.push_back(word);
        start = end + 1;
    }
    return out;
}

KeywordTagEditor::KeywordTagEditor(const app::SettingVarPtr& var, const std::string& name, QWidget* parent)
    : QWidget(parent), var_(var) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    column->addLayout(row);
    row->addWidget(plain_label(this, "关键词:", 9, true));
    entry_ = new QLineEdit(this);
    entry_->setObjectName(qs(name + "_entry"));
    entry_->setFont(ui_font(9));
    entry_->setFixedWidth(char_width(entry_, 28));
    row->addWidget(entry_);
    QPushButton* add_button = make_button(this, "添加");
    add_button->setObjectName(qs(name + "_add"));
    add_button->setFixedWidth(char_width(add_button, 8));
    row->addWidget(add_button);
    QLabel* hint = plain_label(this, "输入一个词后点添加", 8);
    hint->setStyleSheet(QStringLiteral("color: #888888;"));
    row->addWidget(hint);
    row->addStretch(1);
    connect(add_button, &QPushButton::clicked, this, [this] { add(); });
    connect(entry_, &QLineEdit::returnPressed, this, [this] { add(); });

    area_ = new QFrame(this);
    area_->setObjectName(qs(name + "_chips"));
    area_->setAutoFillBackground(true);
    area_->setStyleSheet(QStringLiteral("QFrame#%1 { background: #F5F7FB; }").arg(area_->objectName()));
    area_->setFixedHeight(32);
    area_->installEventFilter(this);
    column->addWidget(area_);

    QPointer<KeywordTagEditor> self = this;
    const int id = var_->subscribe([self](const app::SettingVar&) {
        if (self && !self->writing_) self->reload();
    });
    // The members of this class are already gone when destroyed is emitted, so the handler works
    // on its own copies and never on var_. The weak pointer keeps the connection from prolonging
    // the setting's life.
    connect(this, &QObject::destroyed, [weak = std::weak_ptr<app::SettingVar>(var_), id] {
        if (auto v = weak.lock()) v->unsubscribe(id);
    });
    reload();
}

void KeywordTagEditor::reload() {
    words_ = split_keyword_text(var_->text());
    paint();
}

void KeywordTagEditor::add() {
    const std::string typed = text::trim(entry_->text().toStdString());
    if (typed.empty()) return;
    std::set<std::string> present;
    // Each new word also enters the set as it is checked: with "Red" in the list, typing
    // "red,Blue" appends just "Blue".
    for (const auto& w : words_) present.insert(text::to_lower(w));
    for (const auto& w : split_keyword_text(typed))
        if (present.insert(text::to_lower(w)).second) words_.push_back(w);
    entry_->clear();
    // Runs even when no word was new, so a stored text in another form is rewritten comma-joined
    // here too.
    write();
}

void KeywordTagEditor::remove(const std::string& word) {
    // The lower-case copy is made before erasing because `word` may refer to an element of words_,
    // which erase_if moves or destroys.
    const std::string low = text::to_lower(word);
    std::erase_if(words_, [&](const std::string& w) { return text::to_lower(w) == low; });
    write();
}

void KeywordTagEditor::write() {
    std::string joined;
    for (const auto& w : words_) joined += (joined.empty() ? "" : ",") + w;
    // Makes the subscription skip reload() during set_text(); words_ is already current and is
    // painted once below.
    writing_ = true;
    var_->set_text(joined);
    writing_ = false;
    paint();
}

void KeywordTagEditor::paint() {
    // Chips leave the area at once; a chip whose "×" is being handled is deleted afterwards.
    chips_.clear();
    // The list is copied because setParent(nullptr) takes each child out of the one being walked.
    const QObjectList kids = area_->children();
    for (QObject* child : kids) {
        if (auto* w = qobject_cast<QWidget*>(child)) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
    }
    // The placeholder stays out of chips_, so relayout() sees an empty list; the next paint()
    // still removes it as a child of the area.
    if (words_.empty()) {
        QLabel* empty = plain_label(area_, "还没有关键词", 8);
        empty->setObjectName(QStringLiteral("keyword_empty"));
        empty->setStyleSheet(QStringLiteral("color: #888888;"));
        empty->move(4, 4);
        empty->show();
        area_->setFixedHeight(kMinHeight);
        return;
    }
    for (const auto& word : words_) {
        auto* chip = new QFrame(area_);
        chip->setObjectName(QStringLiteral("keyword_chip"));
        chip->setStyleSheet(QStringLiteral("QFrame#keyword_chip { background: #E8EEF9; border: 1px solid #C5D4EA; }"));
        auto* layout = new QHBoxLayout(chip);
        layout->setContentsMargins(8, 1, 1, 1);
        layout->setSpacing(2);
        QLabel* label = plain_label(chip, word, 9);
        label->setStyleSheet(QStringLiteral("color: #1F3A5F; border: none;"));
        layout->addWidget(label);
        auto* x = new QToolButton(chip);
        x->setText(QStringLiteral("×"));
        x->setAutoRaise(true);
        x->setCursor(Qt::PointingHandCursor);
        x->setStyleSheet(QStringLiteral("color: #666666; border: none;"));
        layout->addWidget(x);
        connect(x, &QToolButton::clicked, this, [this, word] { remove(word); });
        chip->adjustSize();
        chip->show();
        chips_.push_back(chip);
    }
    // The queued call lays out again once control is back in the event loop, when the area may
    // have a new width. With `this` as context it is dropped if the editor dies first.
    QTimer::singleShot(0, this, [this] { relayout(); });
    relayout();
}

void KeywordTagEditor::relayout() {
    // Setting the height below can send a Resize back through eventFilter(); laying_out_ stops
    // that from recursing.
    if (laying_out_ || area_->width() < 80) return;
    laying_out_ = true;
    if (chips_.empty()) {
        area_->setFixedHeight(kMinHeight);
        laying_out_ = false;
        return;
    }
    int x = 0, y = 0, line_h = 0;
    for (QWidget* chip : chips_) {
        const QSize s = chip->sizeHint();
        // With an area 200 wide and chips of 90 by 22, two fit (96 + 90 = 186), and the third
        // would end at 282, so it goes to y = 28 and the area becomes 54 high. The x > 0 test
        // leaves an overwide chip on its own line without an empty one before it.
        if (x > 0 && x + s.width() > area_->width()) {
            x = 0;
            y += line_h + kGap;
            line_h = 0;
        }
        chip->setGeometry(x, y, s.width(), s.height());
        x += s.width() + kGap;
        line_h = std::max(line_h, s.height());
    }
    area_->setFixedHeight(std::max(kMinHeight, y + line_h + 4));
    laying_out_ = false;
}

bool KeywordTagEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && event->type() == QEvent::Resize) relayout();
    // The event is passed on, so the area still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

}  // namespace quorrel::settings_pages
