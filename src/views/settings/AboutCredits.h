#pragma once

#include <QString>

class QDialog;
class QTextDocument;

// The About panel: the program's name, icon and version, then the credits: a tagline, the
// libraries the program links with their licences, and the licence texts kept among the
// program's resources. One panel at a time; opening it again brings it forward.
namespace AboutCredits
{
// The licence texts among the program's resources.
QString licenceResourcePath();
// The credits as a document: the texts are inserted as plain text, never read as markup.
// Built anew for each panel; `licenceResource` is the text appended at the end (a missing
// or unreadable one leaves the credits ending after the library lines and an empty line).
QTextDocument* credits(const QString& licenceResource = licenceResourcePath());
// Opens the panel (or brings it forward) and brings the application to the front.
QDialog* show();
} // namespace AboutCredits
