/*
 * Puts the app's questions and messages to the user through Qt's ready-made modal dialogs, each of
 * which blocks until it is closed. A cancelled chooser already returns an empty result, as the
 * interface expects, while text entry needs a flag to tell. The translator has to be installed
 * before a dialog opens for its buttons to appear in Japanese.
 */
#include "app/qt_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

namespace dotart {

bool install_japanese_translations(QCoreApplication& application)
{
    // Owned by the application, which keeps using it until it ends.
    auto* translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
            QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Its parent would otherwise keep the unused translator until the application ends.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QStringList QtDialogs::open_files(QWidget* owner, const QString& title, const QString& filter)
{
    return QFileDialog::getOpenFileNames(owner, title, QString(), filter);
}

QString QtDialogs::choose_folder(QWidget* owner, const QString& title)
{
    return QFileDialog::getExistingDirectory(owner, title);
}

void QtDialogs::warning(QWidget* owner, const QString& title, const QString& text)
{
    QMessageBox::warning(owner, title, text);
}

void QtDialogs::information(QWidget* owner, const QString& title, const QString& text)
{
    QMessageBox::information(owner, title, text);
}

void QtDialogs::error(QWidget* owner, const QString& title, const QString& text)
{
    QMessageBox::critical(owner, title, text);
}

std::optional<QString> QtDialogs::text_entry(
    QWidget* owner, const QString& title, const QString& prompt)
{
    // Tells a cancel from an empty line confirmed with OK, which comes back as an empty text
    // rather than nothing.
    bool accepted = false;
    const QString text
        = QInputDialog::getText(owner, title, prompt, QLineEdit::Normal, QString(), &accepted);
    if (!accepted)
        return std::nullopt;
    return text;
}

} // namespace dotart
