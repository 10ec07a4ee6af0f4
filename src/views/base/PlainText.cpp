#include "views/base/PlainText.h"

#include "views/base/OutsideText.h"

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
    // However long, the texts never push the box's buttons off the screen.
    OutsideText::fit(box);
}
