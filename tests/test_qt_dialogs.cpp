// Qt's own dialogs speak Japanese whatever the desktop's language.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>

#include "app/qt_dialogs.h"
#include "test_support.h"

using namespace dotart;
using namespace dotart::testing;

namespace {

TEST(QtDialogs, QtsOwnTextsAreJapanese)
{
    // A lookup without a translation returns its English source text, so the test stops here
    // rather than repeat one missing package as a failure of each check below.
    ASSERT_TRUE(install_japanese_translations(*QCoreApplication::instance()))
        << "Qt's Japanese translations are missing; the test command installs "
           "qt6-translations-l10n";
    struct Text {
        const char* context;
        const char* source;
    };
    // The context is part of the lookup key, and the source must match to the character, including
    // the ampersand and the colon.
    for (const Text& t : { Text { "QFileDialog", "Look in:" },
             Text { "QFileDialog", "File &name:" }, Text { "QFileDialog", "&Open" },
             Text { "QFileDialog", "&Choose" }, Text { "QPlatformTheme", "Cancel" } }) {
        const QString translated = QCoreApplication::translate(t.context, t.source);
        EXPECT_TRUE(told_in_japanese(translated))
            << t.context << " \"" << t.source << "\" shows " << translated.toStdString();
    }
    // The file dialog the window opens: Qt's own where the desktop has none.
    QFileDialog dialog(nullptr, QStringLiteral("画像ファイルを選択"));
    // A native dialog would be drawn by the platform, leaving no button box among the child
    // widgets to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const auto* buttons = dialog.findChild<QDialogButtonBox*>();
    // The pointer is dereferenced next, so a null has to end the test.
    ASSERT_NE(buttons, nullptr);
    EXPECT_TRUE(told_in_japanese(buttons->button(QDialogButtonBox::Cancel)->text()))
        << buttons->button(QDialogButtonBox::Cancel)->text().toStdString();
}

} // namespace
