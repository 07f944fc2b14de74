#include "app/vocabulary_panel.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

// Layout: the cells share the panel; each is a square drawing box with its name below.
constexpr int kPreferredColumns = 5;
constexpr int kPreferredBox = 72;    // side of a cell's drawing box, in pixels
constexpr int kPreferredNameWidth = 96;  // room for the longest names under the boxes
constexpr int kCellMargin = 6;       // around the drawing box
constexpr int kNameHeight = 16;      // the line under the box
constexpr int kMinimumBox = 24;

// Drawing.
constexpr double kPathPenWidth = 2.0;
constexpr double kStartDotRadius = 3.5;
constexpr double kArrowLength = 9.0;
constexpr double kArrowHalfAngle = 0.45;   // radians, each side of the last segment
constexpr double kRetraceSpread = 0.12;    // sideways pull per segment, in segment units
constexpr double kNameFontScale = 0.9;
const QColor kPathColour(30, 60, 150);
const QColor kStartColour(0, 150, 60);
const QColor kHighlightColour(255, 236, 160);
const char kLegend[] = "Chaque geste se dessine d'un seul trait : le point vert marque le début, "
                       "la flèche la fin";

// Rows needed for `columns` columns.
int RowsFor(int columns)
{
    return (kGestureCount + columns - 1) / columns;
}

// Whether some segment of gesture `id` runs straight back along the one before it.
bool HasRetrace(GestureId id)
{
    for (int i = 1; i < kSegmentCount; ++i) {
        const float turn = std::fabs(PrototypeAngle(id, i) - PrototypeAngle(id, i - 1));
        if (turn == 180.0f)
            return true;
    }
    return false;
}

}  // namespace

std::vector<QPointF> GesturePath(GestureId id)
{
    std::vector<QPointF> path{QPointF(0, 0)};
    for (int i = 0; i < kSegmentCount; ++i) {
        const double radians = double(PrototypeAngle(id, i)) * kDegreeToRadian;
        // 0 degrees points down (+y), 90 degrees right (+x).
        path.push_back(path.back() + QPointF(std::sin(radians), std::cos(radians)));
    }
    return path;
}

std::vector<QPointF> DrawnGesturePath(GestureId id)
{
    std::vector<QPointF> path = GesturePath(id);
    if (!HasRetrace(id))
        return path;
    // Pull every point sideways (a quarter turn from the first direction) in proportion to
    // how far along the stroke it is, so the leg going back runs beside the leg going out.
    const double first = double(PrototypeAngle(id, 0)) * kDegreeToRadian;
    const QPointF side(-std::cos(first), std::sin(first));
    for (size_t i = 0; i < path.size(); ++i)
        path[i] += side * (kRetraceSpread * double(i));
    return path;
}

CVocabularyPanel::CVocabularyPanel(QWidget* parent) : QWidget(parent)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setToolTip(QString::fromUtf8(kLegend));
}

void CVocabularyPanel::ShowAll()
{
    Highlight(-1);
}

void CVocabularyPanel::Highlight(GestureId id)
{
    const GestureId next = (id >= 0 && id < kGestureCount) ? id : -1;
    if (next == m_highlighted)
        return;
    if (m_highlighted >= 0)
        update(CellRect(m_highlighted));
    m_highlighted = next;
    if (m_highlighted >= 0)
        update(CellRect(m_highlighted));
}

QSize CVocabularyPanel::sizeHint() const
{
    const int cellWidth = std::max(kPreferredBox + 2 * kCellMargin, kPreferredNameWidth);
    const int cellHeight = kPreferredBox + 2 * kCellMargin + kNameHeight;
    return {kPreferredColumns * cellWidth, RowsFor(kPreferredColumns) * cellHeight};
}

QSize CVocabularyPanel::minimumSizeHint() const
{
    const int cellWidth = kMinimumBox + 2 * kCellMargin;
    const int cellHeight = kMinimumBox + 2 * kCellMargin + kNameHeight;
    return {kPreferredColumns * cellWidth, RowsFor(kPreferredColumns) * cellHeight};
}

// The column count that gives the largest drawing boxes in the panel's current size.
int CVocabularyPanel::Columns() const
{
    int best = 1, bestBox = -1;
    for (int columns = 1; columns <= kGestureCount; ++columns) {
        const int box = std::min(width() / columns - 2 * kCellMargin,
                                 height() / RowsFor(columns) - 2 * kCellMargin - kNameHeight);
        if (box > bestBox) {
            best = columns;
            bestBox = box;
        }
    }
    return best;
}

QSize CVocabularyPanel::CellSize() const
{
    const int columns = Columns();
    return {width() / columns, height() / RowsFor(columns)};
}

QRect CVocabularyPanel::CellRect(GestureId id) const
{
    const int columns = Columns();
    const QSize cell = CellSize();
    return {(id % columns) * cell.width(), (id / columns) * cell.height(), cell.width(),
            cell.height()};
}

QRect CVocabularyPanel::PathRect(GestureId id) const
{
    const QRect cell = CellRect(id);
    const int side = std::max(1, std::min(cell.width(), cell.height() - kNameHeight) -
                                     2 * kCellMargin);
    return {cell.left() + (cell.width() - side) / 2, cell.top() + kCellMargin, side, side};
}

QRect CVocabularyPanel::NameRect(GestureId id) const
{
    const QRect cell = CellRect(id);
    return {cell.left(), PathRect(id).bottom() + 1, cell.width(), kNameHeight};
}

void CVocabularyPanel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (GestureId id = 0; id < kGestureCount; ++id)
        if (event->rect().intersects(CellRect(id)))
            DrawCell(painter, id);
}

void CVocabularyPanel::DrawCell(QPainter& painter, GestureId id) const
{
    if (id == m_highlighted)
        painter.fillRect(CellRect(id), kHighlightColour);

    painter.save();
    painter.setClipRect(CellRect(id));

    // Scale the path into its box, keeping its proportions, centred.
    const std::vector<QPointF> path = DrawnGesturePath(id);
    double left = path.front().x(), right = left, top = path.front().y(), bottom = top;
    for (const QPointF& p : path) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    const QRectF bounds(QPointF(left, top), QPointF(right, bottom));
    const QRectF box = QRectF(PathRect(id)).adjusted(kArrowLength / 2, kArrowLength / 2,
                                                     -kArrowLength / 2, -kArrowLength / 2);
    const double extent = std::max({bounds.width(), bounds.height(), 1.0});
    const double scale = std::min(box.width(), box.height()) / extent;
    const QPointF offset = box.center() - bounds.center() * scale;
    auto place = [&](const QPointF& p) { return p * scale + offset; };

    QPainterPath line(place(path.front()));
    for (size_t i = 1; i < path.size(); ++i)
        line.lineTo(place(path[i]));
    // The path, the start dot over it, then the arrowhead along the last segment. A path
    // that ends where it began (circle, rectangle) stops its arrow short of the dot.
    painter.setPen(QPen(kPathColour, kPathPenWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kStartColour);
    painter.drawEllipse(place(path.front()), kStartDotRadius, kStartDotRadius);

    const QPointF end = place(path.back());
    const QPointF last = end - place(path[path.size() - 2]);
    const double heading = std::atan2(last.y(), last.x());
    const QPointF gap = end - place(path.front());
    const double clearance = 2 * kStartDotRadius + 1;
    const QPointF tip = std::hypot(gap.x(), gap.y()) < clearance
                            ? end - clearance * QPointF(std::cos(heading), std::sin(heading))
                            : end;
    QPolygonF head;
    head << tip
         << tip - kArrowLength * QPointF(std::cos(heading - kArrowHalfAngle),
                                         std::sin(heading - kArrowHalfAngle))
         << tip - kArrowLength * QPointF(std::cos(heading + kArrowHalfAngle),
                                         std::sin(heading + kArrowHalfAngle));
    painter.setBrush(kPathColour);
    painter.setPen(Qt::NoPen);
    painter.drawPolygon(head);

    QFont font = painter.font();
    font.setPointSizeF(font.pointSizeF() * kNameFontScale);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::Text));
    const QString name = QString::fromLatin1(GestureName(id));
    painter.drawText(NameRect(id), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(name, Qt::ElideRight, NameRect(id).width()));
    painter.restore();
}
