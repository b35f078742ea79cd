#include "panel.h"

#include "colors.h"

#include <QPainter>

#include <algorithm>
#include <vector>

TPanel::TPanel(QWidget* parent)
    : QWidget(parent)
    , color_(Colors::clBtnFace)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Aligned children sit inside the bevel.
    setContentsMargins(1, 1, 1, 1);
}

void TPanel::SetColor(const QColor& color)
{
    color_ = color;
    update();
}

void TPanel::paintEvent(QPaintEvent*)
{
    // Filled rather than stroked, so that the lines cover whole pixels at
    // any device pixel ratio.
    QPainter painter(this);
    painter.fillRect(rect(), color_);
    const int w = width();
    const int h = height();
    const QColor highlight(255, 255, 255);
    const QColor shadow(128, 128, 128);
    painter.fillRect(0, 0, w - 1, 1, highlight);
    painter.fillRect(0, 0, 1, h - 1, highlight);
    painter.fillRect(0, h - 1, w, 1, shadow);
    painter.fillRect(w - 1, 0, 1, h, shadow);
}

void TPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    alignChildren(this);
}

void TPanel::alignChildren(QWidget* parent)
{
    std::vector<TPanel*> right;
    std::vector<TPanel*> client;
    for (QObject* object : parent->children()) {
        auto* panel = qobject_cast<TPanel*>(object);
        if (!panel || (panel->isHidden() && panel->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            continue;
        if (panel->Align() == TAlign::alRight)
            right.push_back(panel);
        else if (panel->Align() == TAlign::alClient)
            client.push_back(panel);
    }
    // The rightmost goes to the edge first, so that a re-run keeps the order.
    std::stable_sort(right.begin(), right.end(),
                     [](const TPanel* a, const TPanel* b) { return a->x() > b->x(); });

    QRect free = parent->contentsRect();
    for (TPanel* panel : right) {
        const int width = panel->width();
        panel->setGeometry(free.right() + 1 - width, free.top(), width, free.height());
        free.setRight(free.right() - width);
    }
    if (free.width() < 0)
        free.setWidth(0);
    for (TPanel* panel : client)
        panel->setGeometry(free);
}
