/*
 * Paints a label whose text is cut in the middle when its room is too narrow, and keeps its size
 * hints small so that a layout may give it less than the full text needs.
 */
#include "eliding_label.h"

#include <QPainter>
#include <QStyle>

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent)
{
}

QSize ElidingLabel::minimumSizeHint() const
{
    QSize hint = QLabel::minimumSizeHint();
    // Room for a few characters around the ellipsis.
    const int shortest = fontMetrics().horizontalAdvance(QStringLiteral("MMM\u2026MMM")) +
                         2 * margin() + 2 * frameWidth();
    // A text shorter than the sample keeps its own, smaller width.
    hint.setWidth(qMin(hint.width(), shortest));
    return hint;
}

QSize ElidingLabel::sizeHint() const
{
    QSize hint = QLabel::sizeHint();
    hint.setWidth(minimumSizeHint().width());
    return hint;
}

void ElidingLabel::paintEvent(QPaintEvent* event)
{
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // QLabel::paintEvent() is skipped on this path, so the frame must be drawn here.
    drawFrame(&painter);
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shown, foregroundRole());
}
