// bench_window_bare: the floor of the console's start-up and idle figures, a bare Qt Widgets
// window of the console's size, built with the same compiler, flags and Qt.
//
//   bench_window_bare          quits at its first paint (see first_paint.h)
//   bench_window_bare --text   the same with one label in Qt's default font: a window that shows
//                              text at all pays for Qt's font database (fontconfig) first
//   bench_window_bare --fonts  the fair floor: one label in the console's fonts, set up as its
//                              main() and form do (the design's substitutes, the form's font, the
//                              label in the fields' bold Mincho)
//   bench_window_bare --idle   stays open with a focused line edit (a blinking caret) and a
//                              200 ms timer that does nothing: an idle console minus the console

#include "first_paint.h"
#include "fonts.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstring>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("KT904R"));
    QApplication::setApplicationName(QStringLiteral("bench-window-bare"));
    const bool idle = argc > 1 && std::strcmp(argv[1], "--idle") == 0;
    const bool text = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    const bool fonts = argc > 1 && std::strcmp(argv[1], "--fonts") == 0;
    if (fonts)
        installFontSubstitutes();

    QWidget window;
    // The console's client size at 96 dpi, scaled as the console scales it.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double scale = screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
    window.resize(qRound(803 * scale), qRound(434 * scale));
    QTimer poll;
    if (idle) {
        auto* edit = new QLineEdit(&window);
        edit->setGeometry(10, 10, 200, 27);
        poll.setInterval(200);
        QObject::connect(&poll, &QTimer::timeout, [] {});
        poll.start();
    } else {
        if (text || fonts) {
            auto* label = new QLabel(QStringLiteral("COM Open Success !!"), &window);
            label->move(10, 10);
            if (fonts) {
                window.setFont(designFont("MS Sans Serif", 10, false));
                label->setFont(designFont("MS Mincho", 19, true));
            }
        }
        new bench::QuitOnFirstPaint(&window);
    }
    window.show();
    if (idle)
        window.findChild<QLineEdit*>()->setFocus();
    return QApplication::exec();
}
