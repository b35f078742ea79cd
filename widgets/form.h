#pragma once

#include "events.h"
#include <QWidget>

// The main window: caption, client size, centred on the screen; children with
// alClient / alRight alignment share its client area.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

    void SetCaption(const QString& caption) { setWindowTitle(caption); }
    // The form's own background, seen wherever no panel covers it.
    void SetColor(const QColor& color);
    void SetClientSize(int width, int height); // design pixels, scaled
    void CenterOnScreen();

    // Design pixels at 96 dpi become device-independent pixels on this screen.
    static double scale();
    static int scaled(int designPixels);

    TNotifyEvent OnClose;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void focusFirst();
    bool shown_ = false;
    bool centrePending_ = false;
};
