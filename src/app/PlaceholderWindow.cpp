/*
 * Builds a bare main window, titled and sized, whose central widget is one centred text label.
 */
#include "PlaceholderWindow.h"

#include <QLabel>

PlaceholderWindow::PlaceholderWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Brivel"));
    setMinimumSize(800, 480);
    resize(1100, 700);
    auto* label = new QLabel(tr("Brivel"), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
}
