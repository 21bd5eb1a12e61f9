/*
 * Each dialog call is recorded in calls_ first, so even one that fails the test stays visible
 * there. Calls that return something then draw on answers_ through take() and unpack the variant.
 * Failures are non-fatal, so the code under test runs on with an empty result.
 */
#include "scripted_dialogs.h"

#include <gtest/gtest.h>

namespace dotart::testing {

ScriptedDialogs::~ScriptedDialogs()
{
    // Mismatched answers were already popped by take(), so they are not reported again here.
    for (const auto& answer : answers_)
        ADD_FAILURE() << "scripted " << answer.kind.toStdString() << " answer was never asked for";
}

ScriptedDialogs::Value ScriptedDialogs::take(const QString& kind)
{
    if (answers_.empty()) {
        ADD_FAILURE() << "unscripted dialog: " << kind.toStdString();
        // This holds the variant's first alternative, an empty QStringList, so the other callers'
        // get_if yields null and their fallback applies.
        return {};
    }
    Answer answer = answers_.front();
    // Popped before the kind check: with folder, text scripted, a text_entry call uses up the
    // folder and leaves the text.
    answers_.pop_front();
    if (answer.kind != kind) {
        ADD_FAILURE() << "expected a " << answer.kind.toStdString() << " dialog, got "
                      << kind.toStdString();
        return {};
    }
    return answer.value;
}

QStringList ScriptedDialogs::open_files(QWidget* owner, const QString& title, const QString& filter)
{
    calls_.push_back({ "open_files", title, filter, owner });
    const Value value = take("open_files");
    const auto* paths = std::get_if<QStringList>(&value);
    return paths ? *paths : QStringList();
}

QString ScriptedDialogs::choose_folder(QWidget* owner, const QString& title)
{
    calls_.push_back({ "choose_folder", title, QString(), owner });
    const Value value = take("choose_folder");
    const auto* folder = std::get_if<QString>(&value);
    return folder ? *folder : QString();
}

void ScriptedDialogs::warning(QWidget* owner, const QString& title, const QString& text)
{
    calls_.push_back({ "warning", title, text, owner });
}

void ScriptedDialogs::information(QWidget* owner, const QString& title, const QString& text)
{
    calls_.push_back({ "information", title, text, owner });
}

void ScriptedDialogs::error(QWidget* owner, const QString& title, const QString& text)
{
    calls_.push_back({ "error", title, text, owner });
}

std::optional<QString> ScriptedDialogs::text_entry(
    QWidget* owner, const QString& title, const QString& prompt)
{
    calls_.push_back({ "text_entry", title, prompt, owner });
    const Value value = take("text_entry");
    const auto* text = std::get_if<std::optional<QString>>(&value);
    // A scripted nullopt and the fallback look the same to the caller.
    return text ? *text : std::nullopt;
}

} // namespace dotart::testing
