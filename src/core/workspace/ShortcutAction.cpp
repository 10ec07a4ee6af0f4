/*
 * Keeps one table with the stored name, display texts and built-in key combination of each
 * customisable command, and answers lookups from it. A lookup by action uses the enum value as the
 * row index, while a lookup by stored name scans the rows, so the table must stay in the order of
 * the enum. Titles and groups are held as Italian source texts and translated at each call.
 * Nothing here knows about the user's own choices; ShortcutStore lays those over the defaults
 * given here.
 */
#include "ShortcutAction.h"

#include <QCoreApplication>

namespace
{
// One command per row. `raw` ends up in saved settings and export files, so changing it would cut
// a command off from the override a user has already stored.
struct Row {
    ShortcutAction action;
    const char* raw;
    const char* title;
    const char* group;
    // Written as KeyCombo::key expects it: a key name such as "pagedown", or one character with
    // letters in lower case.
    const char* key;
    // The sum of KeyCombo::Modifier bits: 3 is Ctrl+Shift (1 + 2) and 5 is Ctrl+Alt (1 + 4).
    qint64 mods;
};

// The defaults a Linux user's hands know: Alt with the arrows to move through folders,
// Ctrl+PgSu/PgGiù through tabs, Maiusc+F4 for a terminal; the others as Ctrl and Alt
// combinations. Brackets are avoided: an Italian keyboard types them only with AltGr.
// clang-format off
const Row kRows[] = {
    {ShortcutAction::newTab, "newTab", QT_TRANSLATE_NOOP("ShortcutAction", "Nuova scheda"), QT_TRANSLATE_NOOP("ShortcutAction", "Schede"), "t", 1},
    {ShortcutAction::closeTab, "closeTab", QT_TRANSLATE_NOOP("ShortcutAction", "Chiudi scheda"), QT_TRANSLATE_NOOP("ShortcutAction", "Schede"), "w", 1},
    {ShortcutAction::nextTab, "nextTab", QT_TRANSLATE_NOOP("ShortcutAction", "Scheda successiva"), QT_TRANSLATE_NOOP("ShortcutAction", "Schede"), "pagedown", 1},
    {ShortcutAction::prevTab, "prevTab", QT_TRANSLATE_NOOP("ShortcutAction", "Scheda precedente"), QT_TRANSLATE_NOOP("ShortcutAction", "Schede"), "pageup", 1},
    {ShortcutAction::back, "back", QT_TRANSLATE_NOOP("ShortcutAction", "Indietro"), QT_TRANSLATE_NOOP("ShortcutAction", "Navigazione"), "left", 4},
    {ShortcutAction::forward, "forward", QT_TRANSLATE_NOOP("ShortcutAction", "Avanti"), QT_TRANSLATE_NOOP("ShortcutAction", "Navigazione"), "right", 4},
    {ShortcutAction::up, "up", QT_TRANSLATE_NOOP("ShortcutAction", "Cartella superiore"), QT_TRANSLATE_NOOP("ShortcutAction", "Navigazione"), "up", 4},
    {ShortcutAction::quickSelect, "quickSelect", QT_TRANSLATE_NOOP("ShortcutAction", "Selezione rapida"), QT_TRANSLATE_NOOP("ShortcutAction", "Selezione e nomi"), "=", 1},
    {ShortcutAction::quickExclude, "quickExclude", QT_TRANSLATE_NOOP("ShortcutAction", "Escludi dalla selezione"), QT_TRANSLATE_NOOP("ShortcutAction", "Selezione e nomi"), "-", 1},
    {ShortcutAction::invertSelection, "invertSelection", QT_TRANSLATE_NOOP("ShortcutAction", "Inverti selezione"), QT_TRANSLATE_NOOP("ShortcutAction", "Selezione e nomi"), "i", 3},
    {ShortcutAction::multiRename, "multiRename", QT_TRANSLATE_NOOP("ShortcutAction", "Rinomina multipla"), QT_TRANSLATE_NOOP("ShortcutAction", "Selezione e nomi"), "r", 3},
    {ShortcutAction::quickOpen, "quickOpen", QT_TRANSLATE_NOOP("ShortcutAction", "Apertura rapida"), QT_TRANSLATE_NOOP("ShortcutAction", "Strumenti"), "o", 3},
    {ShortcutAction::getInfo, "getInfo", QT_TRANSLATE_NOOP("ShortcutAction", "Ottieni info"), QT_TRANSLATE_NOOP("ShortcutAction", "Strumenti"), "i", 1},
    {ShortcutAction::openTerminal, "openTerminal", QT_TRANSLATE_NOOP("ShortcutAction", "Apri nel Terminale"), QT_TRANSLATE_NOOP("ShortcutAction", "Strumenti"), "f4", 2},
    {ShortcutAction::compare, "compare", QT_TRANSLATE_NOOP("ShortcutAction", "Confronta i file selezionati"), QT_TRANSLATE_NOOP("ShortcutAction", "Strumenti"), "d", 3},
    {ShortcutAction::syncFolders, "syncFolders", QT_TRANSLATE_NOOP("ShortcutAction", "Sincronizza cartelle"), QT_TRANSLATE_NOOP("ShortcutAction", "Strumenti"), "y", 5},
    {ShortcutAction::inspector, "inspector", QT_TRANSLATE_NOOP("ShortcutAction", "Pannello di anteprima"), QT_TRANSLATE_NOOP("ShortcutAction", "Vista"), "i", 5},
    {ShortcutAction::dualPane, "dualPane", QT_TRANSLATE_NOOP("ShortcutAction", "Doppio pannello"), QT_TRANSLATE_NOOP("ShortcutAction", "Vista"), "\\", 1},
    {ShortcutAction::activityLog, "activityLog", QT_TRANSLATE_NOOP("ShortcutAction", "Registro delle attività"), QT_TRANSLATE_NOOP("ShortcutAction", "Vista"), "l", 5},
    {ShortcutAction::biggerIcons, "biggerIcons", QT_TRANSLATE_NOOP("ShortcutAction", "Ingrandisci le icone"), QT_TRANSLATE_NOOP("ShortcutAction", "Vista"), "=", 5},
    {ShortcutAction::smallerIcons, "smallerIcons", QT_TRANSLATE_NOOP("ShortcutAction", "Riduci le icone"), QT_TRANSLATE_NOOP("ShortcutAction", "Vista"), "-", 5},
};
// clang-format on

const Row& row(ShortcutAction action)
{
    // The case's number is the row's position: `back` is 4 and must be the fifth row. A case added
    // to the enum needs its row at the same place, and the value must be a declared case, as the
    // index is not range-checked.
    return kRows[int(action)];
}
} // namespace

const QList<ShortcutAction>& ShortcutActions::allCases()
{
    static const QList<ShortcutAction> all = [] {
        QList<ShortcutAction> list;
        // Taking the actions from the rows gives declaration order, which the conflict search and
        // the import rely on.
        for (const Row& r : kRows)
            list.append(r.action);
        return list;
    }();
    return all;
}

QString ShortcutActions::rawValue(ShortcutAction action)
{
    return QString::fromLatin1(row(action).raw);
}

std::optional<ShortcutAction> ShortcutActions::fromRawValue(const QString& raw)
{
    // An unknown name gives none, which lets importData() pass over entries that match no command.
    for (const Row& r : kRows) {
        if (raw == QLatin1String(r.raw))
            return r.action;
    }
    return std::nullopt;
}

QString ShortcutActions::title(ShortcutAction action)
{
    // The context must equal the one in the QT_TRANSLATE_NOOP marks of the table; when no
    // translation is found, the Italian source text itself is returned.
    return QCoreApplication::translate("ShortcutAction", row(action).title);
}

QString ShortcutActions::group(ShortcutAction action)
{
    return QCoreApplication::translate("ShortcutAction", row(action).group);
}

KeyCombo ShortcutActions::defaultCombo(ShortcutAction action)
{
    // For syncFolders this gives {"y", 5}, that is Ctrl+Alt+Y, whatever the user has set.
    return KeyCombo { QString::fromUtf8(row(action).key), row(action).mods };
}
