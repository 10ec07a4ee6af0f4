#pragma once

class QCoreApplication;

// Qt's own texts in Italian: its standard buttons, file dialogs and key names. Qt's
// Italian translation (qtbase_it) is loaded; asked before it, the words it leaves in
// English: the key names and the kinds of entries its file dialogs list ("Folder").
namespace QtTranslations
{
// Installs the translators on `app`, which owns them. Once, at start.
void install(QCoreApplication& app);
} // namespace QtTranslations
