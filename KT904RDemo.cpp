#include "Main.h"

#include "exception.h"
#include "fonts.h"
#include "glyphs.h"
#include "stop_requests.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // The application object exists before anything can go wrong, so that
    // whatever does can still be shown.
    QApplication application(argc, argv);
    try {
        installFontSubstitutes();
        QApplication::setWindowIcon(applicationIcon());
        TFrmMain frmMain;
        closeOnStopRequests(&frmMain, &application);
        frmMain.show();
        return QApplication::exec();
    } catch (...) {
        ExceptionDisplay::showCurrent();
    }
    return 1; // a run that an exception ended is not a success
}
