/*
 * Keeps the user's differences from the built-in shortcuts, saves them as JSON text in
 * UserDefaults and finds the command for a pressed combination. Queries look in the override map
 * first and fall back to ShortcutActions::defaultCombo(). Each change edits the map, writes it out
 * and then emits changed(), so listeners find the new state already in place. The stored value and
 * the export file share decode() and encode(), but an import passes further checks and settles
 * duplicates before it replaces the map.
 */
#include "ShortcutStore.h"

#include "core/base/AppError.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{
// A row matches on key and modifiers together, so Ctrl+Z (1) and Ctrl+Shift+Z (3) need a row each.
// `name` is the text shown as the owner when a combination is refused.
struct Reserved {
    const char* key;
    qint64 mods;
    const char* name;
};

// The desktop's own keys first, then the application's edit keys, then the fixed keys
// of the folder views: no shortcut may take any of them.
// clang-format off
const Reserved kReserved[] = {
    {"tab", 4, QT_TRANSLATE_NOOP("ShortcutStore", "Cambio finestra (sistema)")},
    {"f4", 4, QT_TRANSLATE_NOOP("ShortcutStore", "Chiudi finestra (sistema)")},
    {"f2", 4, QT_TRANSLATE_NOOP("ShortcutStore", "Esegui comando (sistema)")},
    {"t", 5, QT_TRANSLATE_NOOP("ShortcutStore", "Terminale (sistema)")},
    {"forwarddelete", 5, QT_TRANSLATE_NOOP("ShortcutStore", "Sessione (sistema)")},
    {"c", 1, QT_TRANSLATE_NOOP("ShortcutStore", "Copia")},
    {"v", 1, QT_TRANSLATE_NOOP("ShortcutStore", "Incolla")},
    {"x", 1, QT_TRANSLATE_NOOP("ShortcutStore", "Taglia")},
    {"a", 1, QT_TRANSLATE_NOOP("ShortcutStore", "Seleziona tutto")},
    {"z", 1, QT_TRANSLATE_NOOP("ShortcutStore", "Annulla")},
    {"z", 3, QT_TRANSLATE_NOOP("ShortcutStore", "Ripeti")},
    {"q", 1, QT_TRANSLATE_NOOP("ShortcutStore", "Esci")},
    {"n", 1, QT_TRANSLATE_NOOP("ShortcutStore", "Nuova finestra")},
    {",", 1, QT_TRANSLATE_NOOP("ShortcutStore", "Impostazioni")},
    {"forwarddelete", 0, QT_TRANSLATE_NOOP("ShortcutStore", "Sposta nel cestino")},
    {"f2", 0, QT_TRANSLATE_NOOP("ShortcutStore", "Rinomina")},
    {"return", 0, QT_TRANSLATE_NOOP("ShortcutStore", "Apri")},
    {"l", 1, QT_TRANSLATE_NOOP("ShortcutStore", "Modifica il percorso")},
    {"h", 1, QT_TRANSLATE_NOOP("ShortcutStore", "Mostra file nascosti")},
    {"f", 1, QT_TRANSLATE_NOOP("ShortcutStore", "Cerca")},
    {"tab", 0, QT_TRANSLATE_NOOP("ShortcutStore", "Altro pannello")},
    {"f5", 0, QT_TRANSLATE_NOOP("ShortcutStore", "Copia nell'altro pannello")},
    {"f6", 0, QT_TRANSLATE_NOOP("ShortcutStore", "Sposta nell'altro pannello")},
    {"f7", 0, QT_TRANSLATE_NOOP("ShortcutStore", "Nuova cartella")},
    {"delete", 0, QT_TRANSLATE_NOOP("ShortcutStore", "Cartella superiore")},
    {"f1", 0, QT_TRANSLATE_NOOP("ShortcutStore", "Guida")},
    {"r", 1, QT_TRANSLATE_NOOP("ShortcutStore", "Ricarica")},
    {"f10", 2, QT_TRANSLATE_NOOP("ShortcutStore", "Menu contestuale")},
};
// clang-format on

class ShortcutFileError final : public AppError
{
public:
    using AppError::AppError;
};

// Decodes the document form shared by the stored value and the export file. Throws on
// anything that is not an object of objects with an optional, well-formed "combo".
QMap<QString, ShortcutStore::Override> decode(const QJsonDocument& doc)
{
    // A null document fails here too; load() relies on this to treat broken text and unexpected
    // value types as unreadable.
    if (!doc.isObject())
        throw ShortcutFileError(QCoreApplication::translate("ShortcutStore", "il contenuto non è un oggetto JSON"));
    QMap<QString, ShortcutStore::Override> out;
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it.value().isObject())
            throw ShortcutFileError(QCoreApplication::translate("ShortcutStore", "la voce «%1» non è un oggetto").arg(it.key()));
        const QJsonObject entry = it.value().toObject();
        ShortcutStore::Override o;
        const QJsonValue combo = entry.value(QStringLiteral("combo"));
        // A missing or null "combo" is valid and leaves the override empty, which means the
        // command has no shortcut. That differs from a missing entry, which means the default.
        if (!combo.isUndefined() && !combo.isNull()) {
            o.combo = KeyCombo::fromJson(combo);
            if (!o.combo)
                throw ShortcutFileError(
                    QCoreApplication::translate("ShortcutStore", "la combinazione di «%1» non è valida").arg(it.key()));
        }
        // Names are not checked against the known commands, so an entry for an unknown one
        // survives loading and is written back by save().
        out.insert(it.key(), o);
    }
    return out;
}

QJsonObject encode(const QMap<QString, ShortcutStore::Override>& overrides)
{
    QJsonObject root;
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        QJsonObject entry;
        // A command without a shortcut becomes an empty object, which decode() reads back as the
        // same state.
        if (it.value().combo)
            entry.insert(QStringLiteral("combo"), it.value().combo->toJson());
        root.insert(it.key(), entry);
    }
    return root;
}
} // namespace

ShortcutStore& ShortcutStore::shared()
{
    // Created at the first call and never deleted, so the reference stays valid until the process
    // ends.
    static ShortcutStore* instance = new ShortcutStore(UserDefaults::shared());
    return *instance;
}

ShortcutStore::ShortcutStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    load();
}

void ShortcutStore::load()
{
    m_overrides.clear();
    m_unreadable.reset();
    // Nothing stored means no overrides: every command has its default.
    const QJsonValue stored = m_defaults.value(key());
    if (stored.isUndefined() || stored.isNull())
        return;
    // Written as the JSON text; a document stored inline is read too.
    QJsonDocument doc;
    if (stored.isString()) {
        QJsonParseError error {};
        doc = QJsonDocument::fromJson(stored.toString().toUtf8(), &error);
        // The null document makes decode() throw, so text that does not parse takes the same path
        // as JSON of the wrong shape.
        if (error.error != QJsonParseError::NoError)
            doc = {};
    } else if (stored.isObject()) {
        doc = QJsonDocument(stored.toObject());
    }
    try {
        // The map is assigned only if the whole document decodes. On a throw it stays empty, the
        // defaults apply, and the raw value waits in m_unreadable for the next save().
        m_overrides = decode(doc);
    } catch (const AppError&) {
        m_unreadable = stored;
    }
}

void ShortcutStore::save()
{
    if (m_unreadable) {
        // The user's unreadable choices are set aside, not lost, before they are replaced.
        m_defaults.setValue(key() + QStringLiteral(".unreadable"), *m_unreadable);
        // Cleared so that later saves leave the copy set aside as it is.
        m_unreadable.reset();
    }
    const QByteArray json = QJsonDocument(encode(m_overrides)).toJson(QJsonDocument::Compact);
    m_defaults.setString(key(), QString::fromUtf8(json));
}

std::optional<KeyCombo> ShortcutStore::combo(ShortcutAction action) const
{
    const auto it = m_overrides.constFind(ShortcutActions::rawValue(action));
    // An entry decides even when it holds no combination: the result is then none, and the default
    // stays off.
    if (it != m_overrides.constEnd())
        return it.value().combo;
    return ShortcutActions::defaultCombo(action);
}

bool ShortcutStore::isCustom(ShortcutAction action) const
{
    // A command whose shortcut was removed counts as custom too.
    return m_overrides.contains(ShortcutActions::rawValue(action));
}

std::optional<QString> ShortcutStore::reservedName(const KeyCombo& combo)
{
    for (const Reserved& r : kReserved) {
        if (combo.key == QString::fromLatin1(r.key) && combo.mods == r.mods)
            return QCoreApplication::translate("ShortcutStore", r.name);
    }
    return std::nullopt;
}

// The checks run from the most specific reason: plain Backspace is reported with the name of its
// reserved use, not with the general rule about typing.
std::optional<QString> ShortcutStore::conflict(const KeyCombo& combo, ShortcutAction action) const
{
    if (const auto name = reservedName(combo))
        return QCoreApplication::translate("ShortcutStore", "è già usata da «%1»").arg(*name);
    // Shift+K has mods 2, and 2 & (1 | 4 | 8) is 0, so it is refused; Shift+F4 passes because F4
    // is a function key.
    if (!allowedWithoutTyping(combo))
        return QCoreApplication::translate("ShortcutStore", "serve almeno Ctrl, Alt o Meta, altrimenti blocca la digitazione");
    for (ShortcutAction other : ShortcutActions::allCases()) {
        if (other == action)
            continue;
        // `this->` is needed because the parameter hides the method. The comparison uses the
        // combination in force, so a default is free once its command has been given another or
        // none.
        const auto current = this->combo(other);
        if (current && *current == combo)
            return QCoreApplication::translate("ShortcutStore", "è già usata da «%1»").arg(ShortcutActions::title(other));
    }
    return std::nullopt;
}

std::optional<QString> ShortcutStore::set(const std::optional<KeyCombo>& combo, ShortcutAction action)
{
    const QString raw = ShortcutActions::rawValue(action);
    if (combo) {
        if (auto reason = conflict(*combo, action))
            return reason;
        // Choosing the default again removes the entry, which keeps the map to real differences
        // and makes isCustom() false.
        if (*combo == ShortcutActions::defaultCombo(action))
            m_overrides.remove(raw);
        else
            m_overrides.insert(raw, Override { combo });
    } else {
        // An empty override must be stored here; removing the entry would bring the default back.
        m_overrides.insert(raw, Override { std::nullopt });
    }
    save();
    emit changed();
    return std::nullopt;
}

void ShortcutStore::reset(ShortcutAction action)
{
    m_overrides.remove(ShortcutActions::rawValue(action));
    save();
    emit changed();
}

void ShortcutStore::resetAll()
{
    // Entries for unknown names go as well, and save() then writes an empty object.
    m_overrides.clear();
    save();
    emit changed();
}

// Commands at their default do not appear, so a fresh store exports an empty object.
QByteArray ShortcutStore::exportData() const
{
    // QJsonObject keeps its members sorted by name, so the pretty form is sorted too.
    return QJsonDocument(encode(m_overrides)).toJson(QJsonDocument::Indented);
}

// Everything that can throw comes before m_overrides is touched, which is what leaves the store
// unchanged on failure. Entries that are valid but cannot be used are left out one by one instead.
int ShortcutStore::importData(const QByteArray& data, QStringList* refused)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw ShortcutFileError(
            QCoreApplication::translate("ShortcutStore", "il contenuto non è JSON (errore al carattere %1)").arg(error.offset));
    const QMap<QString, Override> file = decode(doc);
    // Outside input: a key that no key press could ever give is a damaged or forged file,
    // refused whole rather than stored half.
    for (auto it = file.begin(); it != file.end(); ++it) {
        // This covers entries for unknown commands too: one malformed combination refuses the file
        // even if its name would be skipped below.
        if (it.value().combo && !it.value().combo->isWellFormed()) {
            // Named as the user knows the command; an entry for no command by its key.
            const auto action = ShortcutActions::fromRawValue(it.key());
            throw ShortcutFileError(QCoreApplication::translate("ShortcutStore", "la combinazione di «%1» non è valida")
                                        .arg(action ? ShortcutActions::title(*action) : it.key()));
        }
    }

    // Each combination left out is told: the command, the keys and why.
    QStringList left;
    // The three texts go into a single arg() call, so a "%" sequence inside one of them is not
    // taken for a placeholder.
    const auto leaveOut = [&left](ShortcutAction action, const KeyCombo& combo, const QString& reason) {
        left << QCoreApplication::translate("ShortcutStore", "«%1»: %2 %3")
                    .arg(ShortcutActions::title(action), combo.nativeText(), reason);
    };
    QHash<ShortcutAction, Override> members;
    for (auto it = file.begin(); it != file.end(); ++it) {
        const auto action = ShortcutActions::fromRawValue(it.key());
        // Unknown names are skipped without a line in `refused`.
        if (!action)
            continue;
        const auto& combo = it.value().combo;
        // An entry without a combination needs no checks and is kept as "no shortcut".
        if (combo) {
            if (const auto name = reservedName(*combo)) {
                leaveOut(*action, *combo, QCoreApplication::translate("ShortcutStore", "è già usata da «%1»").arg(*name));
                continue;
            }
            if (!allowedWithoutTyping(*combo)) {
                leaveOut(*action, *combo,
                    QCoreApplication::translate(
                        "ShortcutStore", "non si può usare: serve almeno Ctrl, Alt o Meta, altrimenti blocca la digitazione"));
                continue;
            }
        }
        members.insert(*action, it.value());
    }

    // Duplicates: walk in declaration order; the later member loses to an earlier claim,
    // and a member always loses to an action that keeps its default. Restart after each drop.
    bool dropped = true;
    while (dropped) {
        dropped = false;
        // Claims are rebuilt in each pass because a dropped member returns to its default, which
        // may clash in turn. Say the file gives newTab Ctrl+W and back Ctrl+T: newTab loses to
        // closeTab's default and returns to Ctrl+T, so in the second pass back loses that and
        // returns to Alt+Left. The third pass finds no clash.
        QHash<KeyCombo, ShortcutAction> claimed;
        for (ShortcutAction action : ShortcutActions::allCases()) {
            const auto member = members.constFind(action);
            KeyCombo candidate;
            if (member != members.constEnd()) {
                // A command without a shortcut claims nothing and leaves its default free for
                // others.
                if (!member->combo)
                    continue;
                candidate = *member->combo;
            } else {
                candidate = ShortcutActions::defaultCombo(action);
            }
            const auto owner = claimed.constFind(candidate);
            if (owner == claimed.constEnd()) {
                claimed.insert(candidate, action);
                continue;
            }
            // If the current action is a member it loses, whether the earlier claim is a member or
            // a default; otherwise the earlier owner does. The built-in combinations must all
            // differ: with two equal defaults the loser would not be in `members`, nothing would
            // be removed and the loop would not end.
            const ShortcutAction loser = member != members.constEnd() ? action : owner.value();
            const ShortcutAction winner = loser == action ? owner.value() : action;
            leaveOut(loser, candidate,
                QCoreApplication::translate("ShortcutStore", "è già usata da «%1»").arg(ShortcutActions::title(winner)));
            members.remove(loser);
            dropped = true;
            break;
        }
    }

    QMap<QString, Override> result;
    for (auto it = members.begin(); it != members.end(); ++it) {
        // As in set(), a combination equal to the default is not stored.
        if (it.value().combo && *it.value().combo == ShortcutActions::defaultCombo(it.key()))
            continue;
        result.insert(ShortcutActions::rawValue(it.key()), it.value());
    }
    // The map is replaced, not merged: a command the file does not mention goes back to its
    // default.
    m_overrides = result;
    save();
    emit changed();
    // The caller's list is overwritten, also with an empty one when nothing was left out.
    if (refused)
        *refused = left;
    // Commands set to "no shortcut" are counted; those equal to their default are not.
    return int(m_overrides.size());
}

std::optional<ShortcutAction> ShortcutStore::action(const KeyCombo& pressed) const
{
    // The user's own combinations first: one stored before a default took the same keys
    // keeps working as it was stored.
    auto find = [this](const KeyCombo& c) -> std::optional<ShortcutAction> {
        // Two passes over all commands, overridden ones first, then those at their default; within
        // a pass the first in declaration order wins.
        for (bool custom : { true, false }) {
            for (ShortcutAction a : ShortcutActions::allCases()) {
                if (isCustom(a) != custom)
                    continue;
                const auto current = combo(a);
                if (current && *current == c)
                    return a;
            }
        }
        return std::nullopt;
    };
    // The exact match comes first, so a binding that includes Shift wins over the looser match
    // below.
    if (auto a = find(pressed))
        return a;
    // Named keys such as "tab" have more than one character and so never count as punctuation.
    const bool punctuation = pressed.key.size() == 1 && !pressed.key.at(0).isLetterOrNumber() && !pressed.key.at(0).isSpace();
    // With the defaults, {"=", 3} has no exact match; clearing the Shift bit gives {"=", 1}, which
    // is quickSelect. The other modifiers stay, so Ctrl+Alt+Shift+= finds biggerIcons.
    if ((pressed.mods & KeyCombo::Shift) && punctuation)
        return find(KeyCombo { pressed.key, pressed.mods & ~qint64(KeyCombo::Shift) });
    return std::nullopt;
}
