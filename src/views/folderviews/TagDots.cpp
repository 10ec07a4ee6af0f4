/*
 * Lays the dots out by a fixed step of dotSize - overlap, 6 points, and paints, measures or names
 * them; width and paint cap the count alike, so the space reserved matches what is drawn.
 */
#include "views/folderviews/TagDots.h"

#include "core/files/TagPalette.h"

#include <QPainter>
#include <QStringList>

int TagDots::width(const QList<FileTag>& tags)
{
    // One tag gives 9, three give 9 + 2 * 6 = 21, and five or more give 33.
    const int n = int(qMin<qsizetype>(tags.size(), maxDots));
    return n == 0 ? 0 : dotSize + (n - 1) * (dotSize - overlap);
}

void TagDots::paint(QPainter* painter, int left, int centerY, const QList<FileTag>& tags, const QColor& outline)
{
    const int n = int(qMin<qsizetype>(tags.size(), maxDots));
    if (n == 0)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(outline);
    pen.setWidthF(1.0);
    painter->setPen(pen);
    const qreal top = centerY - dotSize / 2.0;
    for (int i = 0; i < n; ++i) {
        painter->setBrush(TagPalette::color(tags.at(i).color));
        // The half-point inset keeps the 1-point outline inside the 9-point cell: an 8-point
        // ellipse plus half a pen width on each side.
        painter->drawEllipse(QRectF(left + i * (dotSize - overlap) + 0.5, top + 0.5, dotSize - 1, dotSize - 1));
    }
    painter->restore();
}

QString TagDots::names(const QList<FileTag>& tags)
{
    QStringList names;
    for (const FileTag& tag : tags)
        names << tag.name;
    return names.join(QStringLiteral(", "));
}

QRect TagDots::rect(const QRect& cell, const QList<FileTag>& tags)
{
    const int w = width(tags);
    // QRect::right() is the last column inside the cell, hence the + 1.
    return QRect(cell.right() - w + 1, cell.center().y() - dotSize / 2, w, w == 0 ? 0 : dotSize);
}
