#pragma once

#include <QLabel>

// A label whose size follows its caption (AutoSize), or stays fixed.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent);

    QString Caption() const { return text(); }
    void SetCaption(const QString& caption);
    void SetAutoSize(bool autoSize);
    void SetColor(const QColor& background); // opaque background
    void SetFontColor(const QColor& color);

protected:
    void changeEvent(QEvent* event) override;

private:
    void fitCaption();
    bool autoSize_ = true;
};
