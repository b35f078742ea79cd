#pragma once

#include <QColor>
#include <QWidget>

enum class TAlign { alNone, alClient, alRight };

// A panel with the one-pixel raised outer bevel and a solid colour. Aligned
// panels are laid out by their parent whenever it is resized.
class TPanel : public QWidget {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent);

    void SetColor(const QColor& color);
    QColor Color() const { return color_; }
    void SetAlign(TAlign align) { align_ = align; }
    TAlign Align() const { return align_; }

    // Places the parent's aligned children: alRight ones at the right edge at
    // their own width, the alClient one in what they leave. Call on resize.
    static void alignChildren(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor color_;
    TAlign align_ = TAlign::alNone;
};
