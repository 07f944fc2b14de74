// CVocabularyPanel: the 29 gestures a user can draw, drawn from the prototype table. Each
// cell shows the path a gesture's 16 directions trace, its start marked with a dot, an
// arrowhead on its last segment and its name underneath. One gesture can be highlighted
// (teaching a gesture, or showing the one just recognised).
#pragma once

#include <QPointF>
#include <QRect>
#include <QWidget>
#include <vector>

#include "gesture/gestures.h"

class QPainter;

// The 17 points that gesture `id`'s 16 prototype directions trace from (0, 0), one unit a
// segment, in screen axes (x right, y down).
std::vector<QPointF> GesturePath(GestureId id);

// The same path as drawn: legs that run back over the previous one (up then down, right
// then left) are pulled a little apart sideways so both directions stay visible.
std::vector<QPointF> DrawnGesturePath(GestureId id);

class CVocabularyPanel : public QWidget {
    Q_OBJECT
public:
    explicit CVocabularyPanel(QWidget* parent = nullptr);

    // Every gesture drawn alike, none highlighted.
    void ShowAll();
    // Gesture `id` drawn highlighted (-1: none).
    void Highlight(GestureId id);
    GestureId Highlighted() const { return m_highlighted; }

    // The cell of gesture `id` in the panel's current layout.
    QRect CellRect(GestureId id) const;
    // Inside a cell: where the path is drawn and where the name is written.
    QRect PathRect(GestureId id) const;
    QRect NameRect(GestureId id) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int Columns() const;
    QSize CellSize() const;
    void DrawCell(QPainter& painter, GestureId id) const;

    GestureId m_highlighted = -1;
};
