#pragma once

#include <optional>

#include <QString>
#include <QStringList>

class QWidget;

namespace dotart {

// Everything that asks or tells the user goes through this interface, so the
// handlers can be driven by scripted answers in tests. `owner` is the window
// the dialog belongs to.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Several files may be chosen; an empty list means the dialog was cancelled.
    virtual QStringList open_files(QWidget* owner, const QString& title, const QString& filter) = 0;
    // An empty text means the dialog was cancelled.
    virtual QString choose_folder(QWidget* owner, const QString& title) = 0;
    virtual void warning(QWidget* owner, const QString& title, const QString& text) = 0;
    virtual void information(QWidget* owner, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* owner, const QString& title, const QString& text) = 0;
    // One line of text, or nothing when the dialog was cancelled.
    virtual std::optional<QString> text_entry(
        QWidget* owner, const QString& title, const QString& prompt)
        = 0;
};

} // namespace dotart
