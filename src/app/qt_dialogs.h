#pragma once

#include "app/dialogs.h"

class QCoreApplication;

namespace dotart {

// Installs Qt's own Japanese translations (qtbase_ja, from Qt's
// translations folder), so its file and folder dialogs, input dialog and
// standard buttons speak Japanese whatever the desktop's language.
// Returns false when they are not installed; Qt then shows English.
bool install_japanese_translations(QCoreApplication& application);

// The real dialogs: the platform's file and folder choosers, message boxes
// and a one-line input dialog.
class QtDialogs final : public Dialogs {
public:
    QStringList open_files(QWidget* owner, const QString& title, const QString& filter) override;
    QString choose_folder(QWidget* owner, const QString& title) override;
    void warning(QWidget* owner, const QString& title, const QString& text) override;
    void information(QWidget* owner, const QString& title, const QString& text) override;
    void error(QWidget* owner, const QString& title, const QString& text) override;
    std::optional<QString> text_entry(
        QWidget* owner, const QString& title, const QString& prompt) override;
};

} // namespace dotart
