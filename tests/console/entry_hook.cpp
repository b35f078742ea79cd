// Linked into the real entry beside the scripted reader: reports on stdout what the entry
// did, and on request throws from inside it, past every handler's guard, so that only the
// entry's own catch can take it.
#include "Main.h"
#include "exception.h"
#include "fake_reader.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void report(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class ShowWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* form = qobject_cast<TFrmMain*>(watched);
        if (!form || event->type() != QEvent::Show)
            return false;
        report("key " + form->EKeyData->Text().toStdString());
        const QByteArray mode = qgetenv("ENTRY_HOOK_THROW");
        if (mode == "exception")
            throw Exception(QStringLiteral("Thrown while the window shows"));
        if (mode == "other")
            throw 42;
        QTimer::singleShot(0, form, &QWidget::close);
        return false;
    }
};

void install()
{
    // Made before the exit report is registered, so that it outlives the report; which comes
    // after main has returned, when the window is long gone.
    FakeReader::instance();
    std::atexit([] { report("CommClose calls " + std::to_string(FakeReader::instance().callsOf("CommClose").size())); });
    ExceptionDisplay::setPresenter([](const QString& message) { report("shown " + message.toStdString()); });
    SystemBeep::setBeeper([] {});
    qApp->installEventFilter(new ShowWatch(qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
