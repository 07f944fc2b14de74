#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>

QPixmap AppIconPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 32.0, size / 32.0);

    // The page.
    painter.setPen(QPen(QColor(60, 60, 90), 1.2));
    painter.setBrush(QColor(250, 250, 240));
    painter.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 4, 4);

    // One stroke: a loop swinging into a tail, as a pen would draw a gesture.
    QPainterPath stroke(QPointF(6, 24));
    stroke.cubicTo(QPointF(4, 10), QPointF(16, 4), QPointF(18, 13));
    stroke.cubicTo(QPointF(20, 22), QPointF(10, 22), QPointF(14, 15));
    stroke.cubicTo(QPointF(17, 10), QPointF(24, 12), QPointF(26, 8));
    painter.setPen(QPen(QColor(20, 40, 110), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(stroke);

    // The recognised end point, in the red of the resampling marks.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 0, 0));
    painter.drawEllipse(QPointF(26, 8), 2.6, 2.6);
    return pixmap;
}

QIcon AppIcon()
{
    QIcon icon;
    for (const int size : {16, 20, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(AppIconPixmap(size));
    return icon;
}
