#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QWidget>

#include "app/pixelate_app.h"
#include "app/qt_dialogs.h"

int main(int argc, char* argv[])
{
    // Answered before any window system is needed, so it works anywhere.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("dotart %s\n", DOTART_VERSION);
        return 0;
    }
    QApplication application(argc, argv);
    dotart::install_japanese_translations(application);
    dotart::QtDialogs dialogs;
    dotart::PixelateApp app(dialogs);
    app.root->show();
    return application.exec();
}
