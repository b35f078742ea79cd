#include "form.h"

#include "panel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWindow>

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

void TForm::SetColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    setAutoFillBackground(true);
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
    const QPoint topLeft(available.x() + (available.width() - frame.width()) / 2,
                         available.y() + (available.height() - frame.height()) / 2);
    // Placed by its frame, so that a window wider than the screen is not
    // pushed back on it by the platform and stays centred.
    if (QWindow* window = windowHandle())
        window->setFramePosition(topLeft);
    else
        move(topLeft);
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
    // The frame is known once the native window is up, after this event.
    if (centrePending_)
        QMetaObject::invokeMethod(this, &TForm::CenterOnScreen, Qt::QueuedConnection);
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
