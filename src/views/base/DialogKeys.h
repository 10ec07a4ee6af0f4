#pragma once

class QDialog;
class QWidget;

// A window-modal question or sheet: it takes the keys when it shows, and takes them back
// whenever the window it blocks is activated while it is open (the second click of a double
// click that opened it, a window manager that hands the focus back to the window clicked).
// Typing then never goes nowhere.
namespace DialogKeys
{
// `field` gets the keys; without one, the control the dialog last had them in.
void hold(QDialog* dialog, QWidget* field = nullptr);
} // namespace DialogKeys
