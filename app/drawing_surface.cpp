/*
 * Paints shapes, ink and text into the image behind a widget and records which part of the widget
 * must be refreshed. The drawing methods open a short-lived painter on the image and merge the
 * area they touched into one dirty rectangle. The destructor passes that rectangle to the widget,
 * so drawn output waits until the surface is released. With live flushing on, LineTo repaints at
 * once and empties the rectangle instead.
 */
#include "app/drawing_surface.h"

#include <QPainter>

namespace {
// Room around a shape for a wide pen.
QRect Grown(const QRect& rect, const QPen& pen)
{
    // Half the pen width plus one pixel for rounding: width 1 gives 0 + 1 = 1, width 5 gives 2 + 1
    // = 3.
    const int margin = static_cast<int>(pen.widthF()) / 2 + 1;
    return rect.adjusted(-margin, -margin, margin, margin);
}
}  // namespace

CDrawingSurface::CDrawingSurface(QWidget& widget, QImage& image)
    : m_widget(widget), m_image(image), m_pen(Qt::black, 1), m_brush(Qt::white)
{
}

CDrawingSurface::~CDrawingSurface()
{
    if (!m_dirty.isEmpty())
        m_widget.update(m_dirty);
}

QPen CDrawingSurface::SelectPen(const QPen& pen)
{
    const QPen previous = m_pen;
    m_pen = pen;
    return previous;
}

void CDrawingSurface::Line(CPoint a, CPoint b)
{
    QPainter painter(&m_image);
    painter.setPen(m_pen);
    painter.drawLine(a.x, a.y, b.x, b.y);
    // A line may run leftwards or upwards, so its rectangle is normalized before it is grown.
    Touched(Grown(QRect(QPoint(a.x, a.y), QPoint(b.x, b.y)).normalized(), m_pen));
}

void CDrawingSurface::InkLine(CPoint a, CPoint b)
{
    QPainter painter(&m_image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen = m_pen;
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(a.x + 0.5, a.y + 0.5), QPointF(b.x + 0.5, b.y + 0.5));
    Touched(Grown(QRect(QPoint(a.x, a.y), QPoint(b.x, b.y)).normalized(), m_pen));
}

void CDrawingSurface::Rectangle(int left, int top, int right, int bottom)
{
    // A 1-pixel outline of QRect(x, y, w, h) covers x ... x + w, so the width is one less.
    const QRect shape(left, top, right - left - 1, bottom - top - 1);
    QPainter painter(&m_image);
    painter.setPen(m_pen);
    painter.setBrush(m_brush);
    painter.drawRect(shape);
    Touched(Grown(shape, m_pen));
}

void CDrawingSurface::Ellipse(int left, int top, int right, int bottom)
{
    const QRect shape(left, top, right - left, bottom - top);
    QPainter painter(&m_image);
    painter.setPen(m_pen);
    painter.setBrush(m_brush);
    painter.drawEllipse(shape);
    Touched(Grown(shape, m_pen));
}

void CDrawingSurface::TextInRect(const QString& text, const QRect& rect)
{
    QPainter painter(&m_image);
    painter.setFont(m_widget.font());
    painter.setClipRect(rect);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    // The measured text can be wider than the rectangle; the intersection keeps the white
    // background inside it and only behind the text.
    const QRect used = painter.boundingRect(rect, flags, text) & rect;
    painter.fillRect(used, Qt::white);
    painter.setPen(Qt::black);
    painter.drawText(rect, flags, text);
    Touched(rect);
}

CClipBox CDrawingSurface::ClipBox()
{
    const QRect client = m_widget.rect();
    // The far edges are exclusive: a client area 200 pixels wide gives 200 here, where
    // QRect::right() would give 199.
    return {client.left(), client.top(), client.left() + client.width(),
            client.top() + client.height()};
}

void CDrawingSurface::MoveTo(int x, int y)
{
    m_position = {x, y};
}

void CDrawingSurface::LineTo(int x, int y)
{
    const CPoint from = m_position;
    m_position = {x, y};
    Line(from, m_position);
    if (m_bLiveFlush) {
        // The painter in Line has ended by now, so the image is complete when the widget repaints.
        m_widget.repaint(m_dirty);
        m_dirty = QRect();
    }
}

void CDrawingSurface::Touched(const QRect& rect)
{
    m_dirty = m_dirty.united(rect);
}
