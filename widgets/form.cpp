#include "form.h"

#include "panel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

TForm::TForm(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
}

double TForm::scale()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
}

int TForm::scaled(int designPixels)
{
    return qRound(designPixels * scale());
}

void TForm::SetClientSize(int width, int height)
{
    resize(scaled(width), scaled(height));
}

void TForm::CenterOnScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize frame = frameGeometry().size();
    move(available.x() + (available.width() - frame.width()) / 2,
         available.y() + (available.height() - frame.height()) / 2);
    // Before the first show the frame is not known yet; centre again then.
    centrePending_ = !shown_;
}

void TForm::closeEvent(QCloseEvent* event)
{
    fireEvent(OnClose);
    event->accept();
}

void TForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    TPanel::alignChildren(this);
}

void TForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    if (centrePending_)
        CenterOnScreen();
    QWidget* current = focusWidget();
    if (!current || current == this)
        focusFirst();
}

void TForm::focusFirst()
{
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (!w->focusProxy() && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled()
            && w->isVisibleTo(this) && isAncestorOf(w)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}
