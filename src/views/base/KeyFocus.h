#pragma once

class QWidget;

// Where the keys are, for a view that rebuilds or hides part of itself and hands them on.
namespace KeyFocus
{
// Whether the keys of `area`'s window are in `area` or in one of its children: the
// window's own focus widget, so a window that lost the activation still tells where
// they were.
bool within(const QWidget* area);
} // namespace KeyFocus
