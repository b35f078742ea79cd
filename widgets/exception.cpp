/*
 * Carries messages from thrown exceptions to one replaceable presenter, a modal box by default.
 * showCurrent sorts whatever is in flight by type and hands it to show.
 */
#include "exception.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

Exception::Exception(const QString& message)
    : std::runtime_error(message.toUtf8().toStdString())
    , message_(message)
{
}

EListError::EListError(int index)
    : Exception(QStringLiteral("List index out of bounds (%1)").arg(index))
{
}

namespace ExceptionDisplay {
namespace {

void showBox(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), message,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

Presenter& presenter()
{
    // Built on first use, so it is ready even for callers running during static initialisation.
    static Presenter current = showBox;
    return current;
}

} // namespace

void setPresenter(Presenter p)
{
    // An empty function would throw when called, so it means the default box.
    presenter() = p ? std::move(p) : Presenter(showBox);
}

void resetPresenter()
{
    presenter() = showBox;
}

void show(const Exception& e)
{
    // Copied first: a presenter may replace itself while it runs.
    const Presenter current = presenter();
    current(e.Message());
}

void showCurrent()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return;
    // Rethrowing is how the type behind the exception_ptr is found; both catches keep it from
    // leaving here.
    try {
        std::rethrow_exception(current);
    } catch (const Exception& e) {
        show(e);
    } catch (...) {
        show(Exception(QString()));
    }
}

} // namespace ExceptionDisplay
