// Writes the application icon as a PNG, for the desktop menu:
//   write_icon out.png [size]
#include "glyphs.h"

#include <QGuiApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const int size = argc > 2 ? std::atoi(argv[2]) : 128;
    return applicationIcon().pixmap(size, size).save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
