#pragma once

class QDialog;
class QWidget;

// A window-modal question that is typed into: it takes the keys when it shows, and takes
// them back whenever the window it blocks is activated while it is open (the second click
// of a double click that opened it, a window manager that hands the focus back to the
// window clicked). Typing then never goes nowhere.
namespace DialogKeys
{
void hold(QDialog* dialog, QWidget* field);
} // namespace DialogKeys
