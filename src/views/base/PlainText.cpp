#include "views/base/PlainText.h"

#include <QLabel>
#include <QMessageBox>

void PlainText::messageBox(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    // The informative label is made by the box itself; no setting of the box reaches it.
    const QList<QLabel*> labels = box.findChildren<QLabel*>();
    for (QLabel* label : labels) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}
