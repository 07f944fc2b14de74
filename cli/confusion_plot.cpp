/*
 * Draws an evaluation's confusion matrix as a picture and saves it as PNG. ChooseLayout first
 * decides which rows and columns appear; DrawConfusionMatrix measures the labels to place the
 * grid, then paints captions, column names and rows with fixed pixel sizes. SaveConfusionPlot
 * encodes the result in memory before it touches the target file. Text measuring and drawing need
 * a running QGuiApplication.
 */
#include "cli/confusion_plot.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QBuffer>
#include <QString>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "net/replace_file.h"

namespace {

constexpr int kCell = 44;            // cell side, pixels
constexpr int kMargin = 16;          // around the whole picture
constexpr int kTitleHeight = 56;     // title and subtitle
constexpr int kLabelGap = 8;         // between labels and the grid
constexpr int kCellFontPixels = 12;
constexpr int kLabelFontPixels = 14;
constexpr int kTitleFontPixels = 18;
constexpr double kDarkText = 0.3;    // shares above this get white text
const QColor kBackground(255, 255, 255);
const QColor kGrid(210, 210, 210);
const QColor kCorrect(33, 102, 172);  // full share on the diagonal
const QColor kWrong(203, 24, 29);     // full share off the diagonal
const QColor kInk(30, 30, 30);

// Sizes are in pixels, not points, so the text keeps its proportion to the fixed cell size
// whatever the screen resolution.
QFont Font(int pixels, bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// White blended towards `full` by the square root of `share` (0 ... 1), so that errors of a
// few percent still show.
QColor Shade(const QColor& full, double share)
{
    // A share of 0.04 gives depth 0.2, so a red part of 33 becomes 255 - 222 * 0.2 + 0.5, cut to
    // 211. Share 0 stays white and share 1 gives `full` itself.
    const double depth = std::sqrt(share);
    auto mix = [depth](int c) { return static_cast<int>(255 - (255 - c) * depth + 0.5); };
    return QColor(mix(full.red()), mix(full.green()), mix(full.blue()));
}

struct Layout {
    std::vector<GestureId> rows;  // gestures drawn
    std::vector<int> columns;     // gestures named, then the rejected column if used
};

// Keeps the gestures that were drawn as rows, and as columns those gestures plus any answer that
// occurs in a kept row. A drawn gesture that was never named right thus still has its diagonal
// cell.
Layout ChooseLayout(const CEvaluation& e)
{
    Layout layout;
    // The extra slot is for the rejected column, so kRejectedColumn must not exceed kGestureCount.
    std::vector<bool> used(kGestureCount + 1, false);
    for (GestureId id = 0; id < kGestureCount; ++id) {
        // Skipping gestures without strokes also keeps the row total from being zero when the cell
        // shares are divided later.
        if (!e.Gesture(id).total)
            continue;
        layout.rows.push_back(id);
        used[id] = true;
        for (int column = 0; column <= CEvaluation::kRejectedColumn; ++column)
            if (e.Cell(id, column))
                used[column] = true;
    }
    for (int column = 0; column <= CEvaluation::kRejectedColumn; ++column)
        if (used[column])
            layout.columns.push_back(column);
    return layout;
}

QString ColumnName(int column)
{
    return column == CEvaluation::kRejectedColumn ? QStringLiteral("(rejected)")
                                                  : QString::fromUtf8(GestureName(column));
}

QString RowName(const CEvaluation& e, GestureId id)
{
    return QStringLiteral("%1 (%2)")
        .arg(QString::fromUtf8(GestureName(id)))
        .arg(e.Gesture(id).total);
}

// Takes a fraction, not a percentage: 0.875 gives "87.5%".
QString Percent(double fraction)
{
    return QString::number(fraction * 100.0, 'f', 1) + QLatin1Char('%');
}

}  // namespace

// Rows and columns are indexed by their position in the layout, not by gesture id, so a cell's
// place comes from r and c while its count comes from the ids stored there.
QImage DrawConfusionMatrix(const CEvaluation& e, const std::string& title)
{
    const Layout layout = ChooseLayout(e);
    const QFontMetrics labels(Font(kLabelFontPixels));
    int rowLabelWidth = labels.horizontalAdvance(QStringLiteral("drawn as"));
    for (GestureId id : layout.rows)
        rowLabelWidth = std::max(rowLabelWidth, labels.horizontalAdvance(RowName(e, id)));
    // Column names are drawn turned by 90 degrees, so the widest one sets the height to reserve.
    int columnLabelHeight = 0;
    for (int column : layout.columns)
        columnLabelHeight =
            std::max(columnLabelHeight, labels.horizontalAdvance(ColumnName(column)));
    const int accuracyWidth = labels.horizontalAdvance(QStringLiteral("100.0%")) + kLabelGap;

    const int gridLeft = kMargin + rowLabelWidth + kLabelGap;
    // Stacked from the top: margin, title block, the caption line, the turned column names and the
    // gap. The captions and names below are placed against this sum, so they have to change
    // together.
    const int gridTop = kMargin + kTitleHeight + labels.height() + columnLabelHeight + kLabelGap;
    const int gridWidth = kCell * static_cast<int>(layout.columns.size());
    const int gridHeight = kCell * static_cast<int>(layout.rows.size());
    // The floor of 480 pixels matters when few gestures occur: three columns take only 132 pixels,
    // too little for the title lines.
    const int width = std::max(gridLeft + gridWidth + kLabelGap + accuracyWidth + kMargin, 480);
    const int height = gridTop + gridHeight + kMargin;

    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the fill has to come before any drawing.
    image.fill(kBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    painter.setPen(kInk);
    painter.setFont(Font(kTitleFontPixels, true));
    painter.drawText(QRect(kMargin, kMargin, width - 2 * kMargin, kTitleFontPixels + 8),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(title));
    painter.setFont(Font(kLabelFontPixels));
    const CTally& all = e.Overall();
    painter.drawText(QRect(kMargin, kMargin + kTitleFontPixels + 12, width - 2 * kMargin,
                           labels.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("%1 of %2 strokes named correctly (%3); each cell: count, "
                                    "shaded by its share of the row (square-root scale)")
                         .arg(all.correct)
                         .arg(all.total)
                         .arg(QString::number(all.Accuracy() * 100.0, 'f', 2) + QLatin1Char('%')));

    // Axis captions: columns are the network's answers, rows the gesture drawn.
    painter.drawText(QRect(gridLeft, kMargin + kTitleHeight, gridWidth, labels.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("named by the network \u2192"));
    painter.drawText(QRect(kMargin, gridTop - labels.height() - 2, rowLabelWidth, labels.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("drawn as \u2193"));
    painter.drawText(QRect(gridLeft + gridWidth + kLabelGap, gridTop - labels.height() - 2,
                           accuracyWidth + kMargin, labels.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("correct"));

    for (size_t c = 0; c < layout.columns.size(); ++c) {
        // Saving and restoring keeps each column's shift and rotation from adding to the next
        // one's.
        painter.save();
        // After the turn the text runs upwards and its letters rise to the left of the baseline.
        // Moving the baseline half an ascent right of the cell's middle centres the name over the
        // column.
        painter.translate(gridLeft + kCell * static_cast<int>(c) + kCell / 2 + labels.ascent() / 2,
                          gridTop - kLabelGap);
        painter.rotate(-90);
        painter.drawText(0, 0, ColumnName(layout.columns[c]));
        painter.restore();
    }

    for (size_t r = 0; r < layout.rows.size(); ++r) {
        const GestureId id = layout.rows[r];
        const int y = gridTop + kCell * static_cast<int>(r);
        const CTally& row = e.Gesture(id);
        // Set again for each row, because the cells of the row before leave the smaller font and
        // another pen behind.
        painter.setFont(Font(kLabelFontPixels));
        painter.setPen(kInk);
        painter.drawText(QRect(kMargin, y, rowLabelWidth, kCell), Qt::AlignRight | Qt::AlignVCenter,
                         RowName(e, id));
        painter.drawText(QRect(gridLeft + gridWidth + kLabelGap, y, accuracyWidth, kCell),
                         Qt::AlignLeft | Qt::AlignVCenter, Percent(row.Accuracy()));
        painter.setFont(Font(kCellFontPixels));
        for (size_t c = 0; c < layout.columns.size(); ++c) {
            const int column = layout.columns[c];
            const size_t count = e.Cell(id, column);
            // The share is of the row, so each row's shares add up to 1 however many strokes it
            // has. With 40 strokes, a count of 10 gives 0.25 and dark text, a count of 20 gives
            // 0.5 and white text.
            const double share = double(count) / double(row.total);
            const QRect cell(gridLeft + kCell * static_cast<int>(c), y, kCell, kCell);
            // The rejected column never equals a gesture id, so rejections are shaded as errors.
            painter.fillRect(cell, Shade(column == id ? kCorrect : kWrong, share));
            painter.setPen(kGrid);
            // The painter has no brush set, so this draws the outline only and keeps the shading.
            painter.drawRect(cell);
            // Empty cells stay white and without a number, which leaves the errors easy to spot.
            if (count) {
                painter.setPen(share > kDarkText ? QColor(Qt::white) : kInk);
                painter.drawText(cell, Qt::AlignCenter, QString::number(count));
            }
        }
    }
    return image;
}

void SaveConfusionPlot(const CEvaluation& evaluation, const std::string& title,
                       const std::string& path)
{
    // Drawing and encoding both finish before the replacement is created, so a failure in either
    // leaves an existing file at `path` alone.
    const QImage image = DrawConfusionMatrix(evaluation, title);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("'" + path + "': cannot encode the picture");
    // The view owns no bytes, so `png` must stay alive and unchanged while it is in use.
    CFileReplacement file(path, std::string_view(png.constData(), static_cast<size_t>(png.size())));
    file.Commit();
}
