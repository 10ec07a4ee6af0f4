#pragma once

#include "core/files/FileTag.h"

#include <QColor>
#include <QList>
#include <QRect>

class QPainter;

// The row of small coloured dots drawn beside a file's name for its tags: one 9-point
// dot for each of the first five tags, each overlapping the one before by 3 points and
// outlined in the background colour so they stay apart. No tags take no room.
namespace TagDots
{
constexpr int dotSize = 9;
constexpr int overlap = 3;
constexpr int maxDots = 5;

// The width the dots take (0 without tags).
int width(const QList<FileTag>& tags);
// Paints the dots with their left edge at `left`, vertically centred on `centerY`.
void paint(QPainter* painter, int left, int centerY, const QList<FileTag>& tags, const QColor& outline);
// The names of all tags, the sixth and later included, separated by ", ".
QString names(const QList<FileTag>& tags);
// The rectangle the dots take when drawn right-aligned inside `cell` (tests, hit-testing).
QRect rect(const QRect& cell, const QList<FileTag>& tags);
} // namespace TagDots
