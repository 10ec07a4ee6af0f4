/*
 * Sets the informative text first, since the box may create its label only then, and afterwards
 * switches that label to plain text.
 */
#include "views/base/PlainMessageBox.h"

#include <QLabel>
#include <QMessageBox>

namespace PlainMessageBox
{
void setInformativeText(QMessageBox* box, const QString& text)
{
    box->setInformativeText(text);
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
}
} // namespace PlainMessageBox
