#include <QApplication>
#include <QWidget>

#include "app/pixelate_app.h"
#include "app/qt_dialogs.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    dotart::install_japanese_translations(application);
    dotart::QtDialogs dialogs;
    dotart::PixelateApp app(dialogs);
    app.root->show();
    return application.exec();
}
