/*
 * Builds the Qt windows of the online update and ties an update client to the main window. The
 * client sits in a named child object of that window, together with the threads that run its
 * checks and its download. Results travel back as calls queued on the application object, and
 * these are dropped once the window is gone. A client has to be attached before a check is asked
 * for; without one the startup check does nothing and the manual check shows a warning. Deleting
 * the child object cancels the requests and joins the threads, so the client's work ends with the
 * window.
 */
#include "app/update_ui.h"

#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "foundation/thread_set.h"
#include "app/ui_scale.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cstdlib>
#include <cstdio>
#include <iostream>

namespace quorrel::app {

namespace {

QFont dialog_font(const char* family, double points, bool bold = false) {
    QFont f;
    // The second family is a fallback for systems or characters that the first one does not cover.
    f.setFamilies({QString::fromUtf8(family), QStringLiteral("Noto Sans CJK SC")});
    // The size is set in pixels, so Qt does not convert points with the screen's own DPI on top of
    // font_pixels_for_points.
    f.setPixelSize(font_pixels_for_points(points));
    f.setBold(bold);
    return f;
}

constexpr const char* OFFER_FONT = "Microsoft YaHei UI";

QLabel* plain_label(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);  // the gateway's texts are never read as markup
    return label;
}

// Places a window of a fixed (unscaled) size in the middle of the primary screen.
void center_fixed(QWidget* w, int width, int height) {
    w->setFixedSize(width, height);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    // Centres on the full screen area, not the area left by task bars. On a 1920x1080 screen at
    // the origin, a 480x420 window lands at (720, 330). A window larger than the screen would get
    // a negative offset, and max keeps its top left corner visible at 0.
    w->move(std::max(0, area.x() + (area.width() - width) / 2), std::max(0, area.y() + (area.height() - height) / 2));
}

std::string reply_text(const Json& info, std::string_view key) {
    const Json& v = json::get_or_null(info, key);
    // A null value becomes an empty string, which the offer dialog takes as a sign to leave the
    // line out or, for the version, to show a placeholder.
    if (v.is_null()) return "";
    return text::trim(json::to_text(v));
}

// Decides whether the size line appears. The number 0 hides it, while the string "0" shows it
// because only blank strings count as absent.
bool shown_size(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !text::is_blank(v.get<std::string>());
    return json::truthy(v);
}

// The view of a progress window for the client; every call comes on the UI thread.
class QtProgressView : public UpdateProgressView {
public:
    // The window belongs to its Qt parent and may be deleted before the client drops this view.
    // The QPointer then turns null and later calls do nothing.
    explicit QtProgressView(UpdateProgressWindow* window) : window_(window) {}
    void set_progress(int percent, const std::string& status) override {
        if (!window_) return;
        window_->bar()->setValue(percent);
        window_->status()->setText(QString::fromStdString(status));
    }
    void close() override {
        if (!window_) return;
        // Closing only hides the window, as open_update_progress_window turns deletion on close
        // off. deleteLater frees it once control is back in the event loop, so a handler of the
        // window still on the stack can finish first.
        window_->close();
        window_->deleteLater();
    }

private:
    QPointer<UpdateProgressWindow> window_;
};

// The constructor sets this name and client_holders searches for it; a holder under another name
// would not be found.
constexpr const char* UPDATE_HOLDER_NAME = "quorrel_update_client";

// The child object of a window that holds its update client and the threads that work for it
// (checks, the download). The threads end with the window: its destruction cancels the client's
// requests and joins every thread, so none is inside a network call when the program's start
// function returns.
class UpdateClientHolder : public QObject {
public:
    UpdateClientHolder(QObject* parent, std::shared_ptr<UpgradeClient> client)
        : QObject(parent), client_(std::move(client)) {
        setObjectName(QString::fromLatin1(UPDATE_HOLDER_NAME));
    }
    // Cancelling comes before joining, or the join could sit through request timeouts and retry
    // pauses. The join blocks the thread that deletes the holder, normally the UI thread. Workers
    // do not deadlock against it, because post_for_window queues its call and returns without
    // waiting for the UI.
    ~UpdateClientHolder() override {
        if (client_) client_->cancel_requests();
        threads_.join_all();
    }
    std::shared_ptr<UpgradeClient> client() const { return client_; }

    // Runs fn on a thread of its own; the threads that have finished are joined first.
    void run(std::function<void()> fn) { threads_.run(std::move(fn)); }
    std::size_t threads() const { return threads_.size(); }

private:
    std::shared_ptr<UpgradeClient> client_;
    ThreadSet threads_;
};

// The holder has no meta-object of its own, so it is found by name and checked by type.
std::vector<UpdateClientHolder*> client_holders(AutomationGUI& window) {
    // Collected into a list of its own so that attach_upgrade_client can delete holders while
    // looping; each deletion changes the window's child list.
    std::vector<UpdateClientHolder*> out;
    for (QObject* child : window.findChildren<QObject*>(QString::fromLatin1(UPDATE_HOLDER_NAME), Qt::FindDirectChildrenOnly)) {
        if (auto* holder = dynamic_cast<UpdateClientHolder*>(child)) out.push_back(holder);
    }
    return out;
}

UpdateClientHolder* client_holder(AutomationGUI& window) {
    auto holders = client_holders(window);
    // attach_upgrade_client removes earlier holders before it adds one, so the first is also the
    // only one it leaves.
    return holders.empty() ? nullptr : holders.front();
}

// Runs fn on the UI thread unless the window is gone by then.
void post_for_window(const QPointer<AutomationGUI>& guard, std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop to run the call, so fn is dropped.
    if (!app) return;
    // Queued on the application object, fn runs on the main thread even when posted from a worker.
    // A caller already on the UI thread does not run it at once either; it waits for the event
    // loop.
    QMetaObject::invokeMethod(
        app,
        [guard, fn = std::move(fn)] {
            // Tested when the call runs, not when it is posted, since the window can be destroyed
            // in between.
            if (guard) fn();
        },
        Qt::QueuedConnection);
}

}  // namespace

// ---- Offer dialog ----

std::string update_notes_text(const Json& update_info) {
    const Json& notes = json::get_or_null(update_info, "update_notes");
    std::string out;
    if (notes.is_array()) {
        for (const auto& note : notes) {
            if (!out.empty()) out += "\n";
            // Each entry gets its own bullet line: ["A", "B"] becomes "• A", a line break, then "•
            // B". Entries that are not strings are shown as their JSON text.
            out += "• " + (note.is_string() ? note.get<std::string>() : json::to_text(note));
        }
    }
    // Reached with nothing collected when the notes are null, an empty array or not an array, for
    // instance a plain string.
    if (out.empty()) out = "本次更新包含功能改进和问题修复。";
    return out;
}

UpdateOfferDialog::UpdateOfferDialog(const Json& update_info, const std::string& current_version,
                                     std::function<bool()> on_update, QWidget* parent)
    : QDialog(parent), on_update_(std::move(on_update)) {
    // A forced offer is 40 pixels taller to fit its notice, changes the heading and has no box to
    // silence the reminder.
    forced_ = json::truthy(json::get_or_null(update_info, "force_update"));
    setWindowTitle(QStringLiteral("发现新版本"));
    setModal(true);
    center_fixed(this, 480, forced_ ? 460 : 420);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(4);

    auto* band = new QFrame(this);
    band->setObjectName(QStringLiteral("update_offer_band"));
    // The selector names the band by its object name because QLabel is itself a QFrame; a bare
    // QFrame rule would also apply to the heading inside.
    band->setStyleSheet(QStringLiteral("QFrame#update_offer_band { background-color: #f0f8ff; }"));
    band->setFixedHeight(56);
    auto* band_layout = new QHBoxLayout(band);
    heading_ = plain_label(forced_ ? "⚠️ 强制更新 - 发现新版本" : "🚀 发现新版本", band);
    heading_->setFont(dialog_font(OFFER_FONT, 15, true));
    heading_->setAlignment(Qt::AlignCenter);
    band_layout->addWidget(heading_);
    layout->addWidget(band);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(20, 6, 20, 0);
    body->setSpacing(4);
    layout->addLayout(body);

    auto add_line = [&](const std::string& text, double points, bool bold = false, const char* colour = nullptr) {
        QLabel* label = plain_label(text, this);
        label->setFont(dialog_font(OFFER_FONT, points, bold));
        if (colour) label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromUtf8(colour)));
        body->addWidget(label);
        return label;
    };
    add_line("当前版本: " + current_version, 10);
    // In the reply, "current_version" is the version on offer, while the argument current_version
    // is the one now running.
    std::string new_version = reply_text(update_info, "current_version");
    if (new_version.empty()) new_version = "未知";
    new_version_ = add_line("最新版本: " + new_version, 10, true, "#d93025");
    if (auto name = reply_text(update_info, "tool_name"); !name.empty()) add_line("软件名称: " + name, 9);
    if (const Json& size = json::get_or_null(update_info, "file_size"); shown_size(size)) {
        // The reply's value is printed as it stands, with no conversion, so it has to be in
        // megabytes already.
        add_line("文件大小: " + text::trim(json::to_text(size)) + " MB", 9);
    }
    if (auto date = reply_text(update_info, "release_date"); !date.empty()) add_line("发布时间: " + date, 9);

    if (forced_) {
        QLabel* notice = plain_label("⚠️ 这是强制更新，必须升级后才能继续使用！", this);
        notice->setObjectName(QStringLiteral("update_forced_notice"));
        notice->setFont(dialog_font(OFFER_FONT, 10, true));
        notice->setFrameShape(QFrame::Box);
        notice->setStyleSheet(QStringLiteral(
            "QLabel#update_forced_notice { background-color: #fff3cd; color: #856404; padding: 6px; }"));
        body->addWidget(notice);
    }

    add_line("更新说明:", 10, true);
    notes_ = new QPlainTextEdit(this);
    notes_->setPlainText(QString::fromStdString(update_notes_text(update_info)));
    notes_->setReadOnly(true);
    notes_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    notes_->setFont(dialog_font(OFFER_FONT, 9));
    const QFontMetrics fm(notes_->font());
    // Room for six lines of text, the frame at top and bottom, and 8 pixels for the inner margin.
    // With a line spacing of 16 and a frame of 1 that is 96 + 2 + 8 = 106 pixels. Longer notes
    // scroll.
    notes_->setFixedHeight(fm.lineSpacing() * 6 + 2 * notes_->frameWidth() + 8);
    body->addWidget(notes_);

    if (!forced_) {
        dismiss_ = new QCheckBox(QStringLiteral("当前版本不再提醒"), this);
        dismiss_->setChecked(false);
        dismiss_->setFont(dialog_font(OFFER_FONT, 9));
        body->addWidget(dismiss_);
    }
    body->addStretch(1);

    button_ = new QPushButton(QStringLiteral("一键在线更新"), this);
    button_->setFont(dialog_font(OFFER_FONT, 11, true));
    button_->setCursor(Qt::PointingHandCursor);
    // In a QDialog, push buttons are auto-default, so Enter could press this one. Turning that off
    // keeps a stray key press from starting the update.
    button_->setAutoDefault(false);
    button_->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #28a745; color: #FFFFFF; border: none; border-radius: 3px; }"));
    const QFontMetrics bm(button_->font());
    // Sized from the font, so it grows with the text: with digits 9 pixels wide and a line spacing
    // of 20 it is 216 by 52.
    button_->setFixedSize(bm.horizontalAdvance(QLatin1Char('0')) * 24, bm.lineSpacing() * 2 + 12);
    layout->addWidget(button_, 0, Qt::AlignHCenter);

    connect(button_, &QPushButton::clicked, this, [this] {
        // The callback decides before the dialog closes. If it returns false the offer stays open
        // and the button can be pressed again; with no callback the button does nothing.
        if (on_update_ && on_update_()) accept();
    });
}

std::vector<std::string> UpdateOfferDialog::label_texts() const {
    std::vector<std::string> out;
    // The search goes through nested children too, so the heading inside the band is included.
    // Notes, check box and button are not labels and are left out.
    for (QLabel* label : findChildren<QLabel*>()) out.push_back(label->text().toStdString());
    return out;
}

OfferOutcome UpdateOfferDialog::outcome() const {
    OfferOutcome o;
    // Closing the frame leaves the result at Rejected, so only an accepted update button counts as
    // a yes.
    o.update = result() == QDialog::Accepted;
    o.dismiss_ticked = !forced_ && dismiss_ && dismiss_->isChecked();
    return o;
}

OfferOutcome run_update_offer_dialog(QWidget* parent, const Json& update_info, const std::string& current_version,
                                     const std::function<bool()>& on_update) {
    UpdateOfferDialog dialog(update_info, current_version, on_update, parent);
    // Blocks in a nested event loop until the dialog ends, so calls posted to the UI thread still
    // run meanwhile. The outcome is read while the dialog and its check box still exist.
    dialog.exec();
    return dialog.outcome();
}

// ---- Progress window ----

UpdateProgressWindow::UpdateProgressWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("正在在线更新"));
    setModal(true);
    center_fixed(this, 450, 250);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 30, 20, 20);
    layout->setSpacing(16);
    QLabel* line = plain_label("正在下载更新，完成后将自动关闭本程序…", this);
    line->setFont(dialog_font("Arial", 12, true));
    line->setAlignment(Qt::AlignCenter);
    layout->addWidget(line);
    bar_ = new QProgressBar(this);
    // Matches the percentage that QtProgressView::set_progress passes on unchanged.
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setFixedWidth(350);
    bar_->setTextVisible(false);
    layout->addWidget(bar_, 0, Qt::AlignHCenter);
    status_ = plain_label("准备下载…", this);
    status_->setFont(dialog_font("Arial", 9));
    status_->setAlignment(Qt::AlignCenter);
    layout->addWidget(status_);
    layout->addStretch(1);
}

std::shared_ptr<UpdateProgressView> open_update_progress_window(QWidget* parent) {
    auto* window = new UpdateProgressWindow(parent);
    // The window must outlive a close, since the view still refers to it and frees it in its own
    // close().
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // show() returns at once, unlike exec(), so the caller can go on to start the download. The
    // window is modal all the same and blocks input to its parent.
    window->show();
    window->raise();
    return std::make_shared<QtProgressView>(window);
}

// ---- The window's client ----

UpgradeClientDeps window_update_deps(AutomationGUI& window) {
    UpgradeClientDeps deps;
    // The callbacks hold a guarded pointer because the client is shared with threads and queued
    // calls and may outlive the window. Members not set here, such as the HTTP client and the
    // detached start, stay empty and get the client's defaults.
    QPointer<AutomationGUI> guard(&window);
    deps.post_to_ui = [guard](std::function<void()> fn) { post_for_window(guard, std::move(fn)); };
    // The download runs on a thread of the window's client holder (started on the UI thread).
    deps.run_in_background = [guard](std::function<void()> fn) {
        if (!guard) return;
        // Looked up at call time, because these dependencies are built before the holder exists.
        if (UpdateClientHolder* holder = client_holder(*guard)) holder->run(std::move(fn));
        else diag::warning("update: the window has no update client; the download does not start");
    };
    // The window sets its prompter up after the client exists, so it is looked up at each use.
    deps.prompter = [guard]() -> Prompter* { return guard ? &guard->prompter() : nullptr; };
    deps.offer_dialog = [guard](const Json& info, const std::string& version, const std::function<bool()>& on_update) {
        return run_update_offer_dialog(guard.data(), info, version, on_update);
    };
    deps.open_progress = [guard]() { return open_update_progress_window(guard.data()); };
    deps.exit_program = [guard] {
        // Take the window off the screen without its close handling (which would stop a run
        // and wait for it), then end at once: the process's end ends any run with it.
        try {
            // A failure to hide must not stop the exit, so whatever is thrown here is swallowed.
            if (guard) guard->hide();
        } catch (...) {
        }
        // _Exit runs no destructors or exit handlers and need not write out buffered output, so
        // the C++ and C streams are flushed by hand first. The holder's threads are not joined on
        // this path either.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(0);
    };
    return deps;
}

void attach_upgrade_client(AutomationGUI& window, std::shared_ptr<UpgradeClient> client) {
    // Deleting a holder waits for its threads, so this must not be called from one of them: it
    // would try to join itself.
    for (auto* old : client_holders(window)) delete old;
    // The window owns the new holder as its Qt parent, hence no stored pointer. A null client
    // leaves the window without one.
    if (client) new UpdateClientHolder(&window, std::move(client));
}

std::shared_ptr<UpgradeClient> upgrade_client_of(AutomationGUI& window) {
    UpdateClientHolder* holder = client_holder(window);
    return holder ? holder->client() : nullptr;
}

std::size_t update_thread_count(AutomationGUI& window) {
    UpdateClientHolder* holder = client_holder(window);
    return holder ? holder->threads() : 0;
}

void create_upgrade_client(AutomationGUI& window) {
    const UpdateIdentity id = update_identity_from_environment();
    const std::string server = json::get_string(config::UPDATE_CONFIG(), "server_url");
    // The constructor throws when the server address is empty or not https. That happens before
    // attaching, so the exception reaches the caller and an existing client stays in place.
    auto client = std::make_shared<UpgradeClient>(std::string(AutomationGUI::CURRENT_VERSION), id.tool_id, id.tool_name,
                                                  id.channel, server, window_update_deps(window));
    attach_upgrade_client(window, std::move(client));
}

void check_updates_on_startup(AutomationGUI& window) {
    UpdateClientHolder* holder = client_holder(window);
    if (!holder) return;
    std::shared_ptr<UpgradeClient> client = holder->client();
    // Any non-empty value turns the startup check off, even "0". The manual check does not look at
    // it.
    if (const char* off = std::getenv("DISABLE_AUTO_UPDATE"); off && *off) return;
    QPointer<AutomationGUI> guard(&window);
    holder->run([client, guard] {
        try {
            // Runs silently and respects a version the user has dismissed.
            std::optional<Json> reply = client->check_update(true, UPDATE_CHECK_TIMEOUT, UPDATE_CHECK_ATTEMPTS, false);
            // The reply is a local of the worker thread, so the queued call takes its own copy,
            // and it holds the client alive until the dialog is done.
            if (reply) client->post_to_ui([client, info = *reply] { client->show_update_dialog(info); });
        } catch (const std::exception& e) {
            const std::string text = std::string("检查更新失败: ") + e.what();
            // An exception leaving a thread function would end the program, so it is turned into a
            // log line. Touching guard inside fn is fine because post_for_window has just tested
            // it on the same thread.
            post_for_window(guard, [guard, text] { guard->log(text, LogLevel::Warning); });
        }
    });
}

void manual_check_update(AutomationGUI& window) {
    UpdateClientHolder* holder = client_holder(window);
    if (!holder) {
        // Shown directly, without posting, so this function has to be called on the UI thread.
        window.prompter().show_warning("升级功能", "升级模块未安装，无法检查更新");
        return;
    }
    std::shared_ptr<UpgradeClient> client = holder->client();
    QPointer<AutomationGUI> guard(&window);
    holder->run([client, guard] {
        try {
            // The opposite flags to the startup check: not silent, and a dismissed version is to
            // be disregarded, because the user asked for this check. A failure therefore gets an
            // error box instead of a log line.
            client->check_update(false, UPDATE_CHECK_TIMEOUT, UPDATE_CHECK_ATTEMPTS, true);
        } catch (const std::exception& e) {
            const std::string text = std::string("检查更新失败：") + e.what();
            post_for_window(guard, [guard, text] { guard->prompter().show_error("检查更新", text); });
        }
    });
}

void check_for_updates(AutomationGUI& window, bool manual) {
    if (manual) manual_check_update(window);
    else check_updates_on_startup(window);
}

void install_update_parts(MainWindowParts& parts) {
    // Only empty slots are filled, so parts that the caller has already supplied, such as scripted
    // ones, are kept.
    if (!parts.create_upgrade_client) parts.create_upgrade_client = [](AutomationGUI& w) { create_upgrade_client(w); };
    if (!parts.check_updates_on_startup) {
        parts.check_updates_on_startup = [](AutomationGUI& w) { check_updates_on_startup(w); };
    }
}

}  // namespace quorrel::app
