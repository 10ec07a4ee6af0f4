#pragma once

#include <QString>

class QMessageBox;

// Message boxes whose texts come from names, links, servers or feeds: shown literally.
namespace PlainMessageBox
{
// Sets the box's informative text as plain text. The box guesses the format of that line
// on its own, whatever its main text's format is, and would read "<b>" in a name as markup.
void setInformativeText(QMessageBox* box, const QString& text);
} // namespace PlainMessageBox
