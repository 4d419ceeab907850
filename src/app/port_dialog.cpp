/*
 * Lets the user pick a browser port in a modal box and hands the pick back as a number. The
 * constructor builds the widgets and checks the radio button of the saved port; confirming saves
 * the selected port and stores it in chosen_, while every rejection resets chosen_ to 0. The
 * blocking function at the end places the dialog, shows it, waits for it to close and then reads
 * chosen_. The radio buttons hold the current selection, so chosen_ says nothing about it until
 * the user confirms.
 */
#include "app/port_dialog.h"

#include "app/ui_scale.h"
#include "foundation/browser_ports.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>

namespace quorrel::app {

namespace {

constexpr const char* kBackground = "#F4F7FB";
constexpr const char* kDialogFont = "Microsoft YaHei UI";

// The size is set in pixels after the scaling helpers have converted the points, so Qt does not
// apply a point-to-pixel conversion of its own.
QFont dialog_font(int points, bool bold = false) {
    QFont f(QString::fromUtf8(kDialogFont));
    f.setPixelSize(font_pixels_for_points(ui_font_points(points)));
    f.setBold(bold);
    return f;
}

// Uses the digit 0 as the average character: with a 7 px wide zero, 10 characters give 70 px.
int chars_width(const QFont& font, int chars) {
    return QFontMetrics(font).horizontalAdvance(QLatin1Char('0')) * chars;
}

}  // namespace

// Only the last path component is shown, so the placeholder parent "x" never reaches the text.
std::string browser_port_choice_text(int port) {
    const std::string note = port == 1 ? "现有存档" : "新浏览器";
    const std::string folder = profile_dir_for_browser_port(Json(port), std::filesystem::path("x")).filename().string();
    return "端口 " + std::to_string(port) + "    " + note + "    " + folder;
}

BrowserPortDialog::BrowserPortDialog(std::filesystem::path data_dir, QWidget* parent)
    : QDialog(parent), data_dir_(std::move(data_dir)) {
    setObjectName(QStringLiteral("port_dialog"));
    setWindowTitle(QString::fromUtf8(PORT_DIALOG_TITLE));
    // The selectors match by object name, so "port_dialog" and "port_body" must stay the same here
    // and in the setObjectName calls.
    setStyleSheet(QStringLiteral("QDialog#port_dialog, QDialog#port_dialog QWidget#port_body, "
                                 "QDialog#port_dialog QLabel, QDialog#port_dialog QRadioButton "
                                 "{ background-color: %1; }")
                      .arg(QLatin1String(kBackground)));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("port_body"));
    outer->addWidget(body);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(scale_px(18), scale_px(14), scale_px(18), scale_px(14));
    layout->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("选择本次使用的浏览器端口"), body);
    heading->setObjectName(QStringLiteral("port_heading"));
    heading->setFont(dialog_font(13, true));
    heading->setStyleSheet(QStringLiteral("color: #0F172A;"));
    layout->addWidget(heading, 0, Qt::AlignLeft);

    layout->addSpacing(scale_px(6));
    auto* explanation = new QLabel(QStringLiteral("可以同时打开多个软件窗口。每个端口使用独立的 Chrome 和店小秘登录。\n"
                                                  "端口 1 继续使用当前已有存档；端口 2、端口 3 第一次需要重新登录。"),
                                   body);
    explanation->setObjectName(QStringLiteral("port_explanation"));
    explanation->setFont(dialog_font(9));
    explanation->setStyleSheet(QStringLiteral("color: #475569;"));
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(explanation, 0, Qt::AlignLeft);
    layout->addSpacing(scale_px(10));

    // The group is exclusive by default, so checking one port unchecks the others.
    auto* group = new QButtonGroup(this);
    for (int port = 1; port <= BROWSER_PORT_COUNT; ++port) {
        auto* radio = new QRadioButton(QString::fromStdString(browser_port_choice_text(port)), body);
        radio->setFont(dialog_font(10));
        radio->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(radio, port);
        // Port n sits at index n - 1. The array has three places, so BROWSER_PORT_COUNT must not
        // exceed 3.
        radios_[static_cast<size_t>(port - 1)] = radio;
        if (port > 1) layout->addSpacing(scale_px(2));
        layout->addWidget(radio);
    }

    layout->addSpacing(scale_px(12));
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(0);
    footer->addStretch(1);
    const QFont button_font = dialog_font(10);
    quit_ = new QPushButton(QStringLiteral("退出"), body);
    quit_->setFont(button_font);
    // Without auto-default, giving this button the focus does not make it the default, so the
    // Enter key stays with enter_.
    quit_->setAutoDefault(false);
    quit_->setMinimumWidth(chars_width(button_font, 10) + scale_px(8));
    enter_ = new QPushButton(QStringLiteral("进入"), body);
    enter_->setFont(button_font);
    enter_->setDefault(true);
    enter_->setFlat(true);
    enter_->setMinimumWidth(chars_width(button_font, 10) + scale_px(8));
    enter_->setStyleSheet(QStringLiteral("QPushButton { background-color: #1E6FD9; color: #FFFFFF; border: none; "
                                         "padding: %1px %2px; }")
                              .arg(scale_px(4))
                              .arg(scale_px(4)));
    footer->addWidget(quit_);
    footer->addSpacing(scale_px(8));
    footer->addWidget(enter_);
    layout->addLayout(footer);
    layout->addStretch(1);

    // Needs the radio buttons to exist already.
    select_port(load_saved_browser_port(data_dir_));

    connect(enter_, &QPushButton::clicked, this, &BrowserPortDialog::on_enter);
    connect(quit_, &QPushButton::clicked, this, [this] {
        chosen_ = 0;
        reject();
    });
    // Closing through the window manager (or Escape) rejects: the same as "退出".
    connect(this, &QDialog::rejected, this, [this] { chosen_ = 0; });
}

int BrowserPortDialog::selected_port() const {
    for (int port = 1; port <= BROWSER_PORT_COUNT; ++port) {
        if (radios_[static_cast<size_t>(port - 1)]->isChecked()) return port;
    }
    return 1;
}

// A port out of range, such as 0, leaves the current selection as it is.
void BrowserPortDialog::select_port(int port) {
    if (port < 1 || port > BROWSER_PORT_COUNT) return;
    radios_[static_cast<size_t>(port - 1)]->setChecked(true);
}

// Gives null for a port out of range, so callers must check.
QRadioButton* BrowserPortDialog::port_button(int port) const {
    if (port < 1 || port > BROWSER_PORT_COUNT) return nullptr;
    return radios_[static_cast<size_t>(port - 1)];
}

// The save call comes first, so chosen_ becomes nonzero only once it has returned. accept() does
// not emit rejected, so the handler that clears chosen_ does not run.
void BrowserPortDialog::on_enter() {
    const int port = selected_port();
    save_browser_port(port, data_dir_);
    chosen_ = port;
    accept();
}

void BrowserPortDialog::place_on_screen() {
    // Styles and layout are applied first, because the size hint read below depends on them.
    ensurePolished();
    if (layout()) layout()->activate();
    const int width = scale_px(560);
    const int height = std::max(sizeHint().height(), scale_px(280));
    setFixedSize(width, height);  // not resizable
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, width, height);
    // Centres on the full screen: 1920 px wide with a 560 px dialog gives x = 680. The clamp keeps
    // the top left corner on the screen when the dialog is larger than it.
    const int x = std::max(0, (area.width() - width) / 2);
    const int y = std::max(0, (area.height() - height) / 2);
    move(area.x() + x, area.y() + y);
}

int _ask_browser_port(QWidget* root, const std::filesystem::path& data_dir) {
    BrowserPortDialog dialog(data_dir, root);
    dialog.place_on_screen();
    // Set before show(), since changing window flags hides a visible widget.
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog.setModal(true);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    // endl flushes, so the line is out before exec() blocks.
    std::cout << PORT_DIALOG_PROMPT_LINE << std::endl;
    dialog.exec();
    return dialog.chosen_port();
}

}  // namespace quorrel::app
