// A drawing surface on a widget's backing image: lines, rectangles, ellipses, pens, text in
// a rectangle and a clip box, in client coordinates. Every operation paints into the image
// and marks the touched rectangle; releasing the surface (its destructor) schedules an
// update of what was touched, so the ink reaches the screen at the next paint.
#pragma once

#include <QBrush>
#include <QImage>
#include <QPen>
#include <QRect>
#include <QString>
#include <QWidget>

#include "gesture/chart_surface.h"
#include "net/vectors.h"

class CDrawingSurface : public CChartSurface {
public:
    // Obtains a surface on `widget`'s client area, drawing into `image`. The pen starts as a
    // 1-pixel black line, the brush as solid white, the text colour as black.
    CDrawingSurface(QWidget& widget, QImage& image);
    ~CDrawingSurface() override;
    CDrawingSurface(const CDrawingSurface&) = delete;
    CDrawingSurface& operator=(const CDrawingSurface&) = delete;

    // Selects `pen` and returns the pen it replaces.
    QPen SelectPen(const QPen& pen);
    // A line through a and b with the current pen.
    void Line(CPoint a, CPoint b);
    // The pen's ink between two stroke points: the same line, antialiased, through the
    // centres of the two pixels.
    void InkLine(CPoint a, CPoint b);
    // The rectangle [left, right) x [top, bottom): outlined with the pen, filled with the brush.
    void Rectangle(int left, int top, int right, int bottom);
    // The ellipse inside [left, right) x [top, bottom), outlined and filled likewise.
    void Ellipse(int left, int top, int right, int bottom);
    // One line of text at the top left of `rect`, clipped to it, on an opaque background.
    void TextInRect(const QString& text, const QRect& rect);

    // Chart operations: the client area as clip box, and lines from a current position.
    // With live flushing on, every line is put on screen at once (a synchronous repaint of
    // its rectangle), so a long computation on the UI thread still shows its progress.
    CClipBox ClipBox() override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void SetLiveFlush(bool on) { m_bLiveFlush = on; }

private:
    void Touched(const QRect& rect);

    QWidget& m_widget;
    QImage& m_image;
    QPen m_pen;
    QBrush m_brush;
    CPoint m_position;
    QRect m_dirty;
    bool m_bLiveFlush = false;
};
