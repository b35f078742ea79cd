// bench_window_console: the console's start-up as kt904r-demo's main() does it, ending at the
// window's first paint (see first_paint.h). Kept beside the real entry so that the program the
// operator runs has no benchmark switch; what differs: no signal handler, the probe.

#include "Main.h"
#include "first_paint.h"
#include "fonts.h"
#include "glyphs.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("KT904R"));
    QApplication::setApplicationName(QStringLiteral("kt904r-demo"));
    installFontSubstitutes();
    QApplication::setWindowIcon(applicationIcon());
    TFrmMain frmMain;
    new bench::QuitOnFirstPaint(&frmMain);
    frmMain.show();
    return QApplication::exec();
}
