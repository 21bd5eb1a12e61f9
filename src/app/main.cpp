#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QWidget>

#include "app/pixelate_app.h"
#include "app/qt_dialogs.h"
#include "platform/console.h"

int main(int argc, char* argv[])
{
    // Failure lines, --version and --help reach the console the window was
    // started from, on Windows too.
    dotart::platform::use_parent_console();
    // Answered before any window system is needed, so they work anywhere.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("dotart %s\n", DOTART_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("使い方: dotart\n"
                    "写真をドット絵に変換するウィンドウを開きます。設定は作業フォルダの "
                    "config.json に保存されます。\n"
                    "コマンドラインで変換するには dotart-cli を使ってください "
                    "(dotart-cli --help)。\n");
        return 0;
    }
    QApplication application(argc, argv);
    dotart::install_japanese_translations(application);
    dotart::QtDialogs dialogs;
    dotart::PixelateApp app(dialogs);
    app.root->show();
    return application.exec();
}
