#pragma once

#include <deque>
#include <optional>
#include <variant>
#include <vector>

#include "app/dialogs.h"

namespace dotart::testing {

// One call made through the dialog interface, as the user would have seen it.
struct DialogCall {
    QString kind; // "open_files", "choose_folder", "warning", "information", "error", "text_entry"
    QString title;
    QString text; // the message, the prompt or the file filter
    QWidget* owner = nullptr;
};

// Replays scripted answers in order and records every call. A call whose kind
// does not match the next scripted answer, a call with nothing scripted, and
// an answer left unused at destruction each fail the running test.
class ScriptedDialogs final : public Dialogs {
public:
    ~ScriptedDialogs() override;

    void answer_files(QStringList paths) { answers_.push_back({ "open_files", paths }); }
    void answer_folder(QString folder) { answers_.push_back({ "choose_folder", folder }); }
    void answer_text(std::optional<QString> text) { answers_.push_back({ "text_entry", text }); }
    // Message boxes need no answer; they are only recorded.

    const std::vector<DialogCall>& calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }

    QStringList open_files(QWidget* owner, const QString& title, const QString& filter) override;
    QString choose_folder(QWidget* owner, const QString& title) override;
    void warning(QWidget* owner, const QString& title, const QString& text) override;
    void information(QWidget* owner, const QString& title, const QString& text) override;
    void error(QWidget* owner, const QString& title, const QString& text) override;
    std::optional<QString> text_entry(
        QWidget* owner, const QString& title, const QString& prompt) override;

private:
    using Value = std::variant<QStringList, QString, std::optional<QString>>;
    struct Answer {
        QString kind;
        Value value;
    };
    Value take(const QString& kind);

    std::deque<Answer> answers_;
    std::vector<DialogCall> calls_;
};

} // namespace dotart::testing
