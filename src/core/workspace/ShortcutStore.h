#pragma once

#include "KeyCombo.h"
#include "ShortcutAction.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <optional>

class UserDefaults;

// The user's keyboard shortcuts for the customisable commands. Only differences from the
// built-in combinations are kept: no entry means the default, an entry with a combination
// the user's own, an entry without one no shortcut at all. Stored under "shortcuts_v1".
class ShortcutStore final : public QObject
{
    Q_OBJECT
public:
    struct Override {
        std::optional<KeyCombo> combo;
        friend bool operator==(const Override& a, const Override& b) { return a.combo == b.combo; }
    };

    static ShortcutStore& shared();
    explicit ShortcutStore(UserDefaults& defaults, QObject* parent = nullptr);

    static QString key() { return QStringLiteral("shortcuts_v1"); }

    std::optional<KeyCombo> combo(ShortcutAction action) const;
    bool isCustom(ShortcutAction action) const;
    // Why `combo` cannot be given to `action`, or none when it can.
    std::optional<QString> conflict(const KeyCombo& combo, ShortcutAction action) const;
    // Returns none on success, else the reason of conflict() and nothing changes.
    std::optional<QString> set(const std::optional<KeyCombo>& combo, ShortcutAction action);
    void reset(ShortcutAction action);
    void resetAll();

    // Pretty-printed, keys sorted: the content of "Scorciatoie Brivel.json".
    QByteArray exportData() const;
    // Replaces the overrides with the acceptable entries of `data` and returns how many
    // entries the store then holds; `refused` gets one Italian line for each combination
    // left out (the command's title, the keys and why: «Titolo»: Ctrl+K è già usata da
    // «…»). Throws AppError when `data` is not such a document or names a key no key
    // press gives (KeyCombo::isWellFormed); the store is then unchanged.
    int importData(const QByteArray& data, QStringList* refused = nullptr);

    // The action bound to a pressed combination, if any. A punctuation key pressed with
    // Shift also matches a binding without Shift, for layouts that need Shift to type it
    // (the Italian "=" is Shift+0).
    std::optional<ShortcutAction> action(const KeyCombo& pressed) const;

    // The Italian name of the system command that owns a reserved combination.
    static std::optional<QString> reservedName(const KeyCombo& combo);
    static QString defaultExportFileName() { return QStringLiteral("Scorciatoie Brivel.json"); }

    const QMap<QString, Override>& overrides() const { return m_overrides; }

signals:
    void changed();

private:
    void load();
    void save();
    // A key pressed alone or with Shift would block typing, except a function key.
    static bool allowedWithoutTyping(const KeyCombo& combo) { return (combo.mods & (1 | 4 | 8)) || combo.isFunctionKey(); }

    UserDefaults& m_defaults;
    QMap<QString, Override> m_overrides;
    // The stored value that could not be decoded, kept aside before the first save.
    std::optional<QJsonValue> m_unreadable;
};
