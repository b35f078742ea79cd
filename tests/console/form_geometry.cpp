// Not a test: where a control of the console's window is, from the form's design, for the scripts
// that click the window (scripts/lib.sh) so that none copies its coordinates. In the window's
// own coordinates, at the design's scale.
//   form_geometry centre NAME    "x y" of its middle
//   form_geometry box NAME       "x y width height"
#include "Main.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool centre = argc == 3 && std::strcmp(argv[1], "centre") == 0;
    if (argc != 3 || (!centre && std::strcmp(argv[1], "box") != 0)) {
        std::fprintf(stderr, "usage: form_geometry centre|box NAME\n");
        return 2;
    }
    TFrmMain form;
    const QWidget* control = form.findChild<QWidget*>(QString::fromUtf8(argv[2]));
    if (!control) {
        std::fprintf(stderr, "form_geometry: the form has no control %s\n", argv[2]);
        return 1;
    }
    const QRect box(control->mapTo(&form, QPoint(0, 0)), control->size());
    if (centre)
        std::printf("%d %d\n", box.x() + box.width() / 2, box.y() + box.height() / 2);
    else
        std::printf("%d %d %d %d\n", box.x(), box.y(), box.width(), box.height());
    return 0;
}
