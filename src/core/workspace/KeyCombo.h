#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QKeySequence>
#include <QString>

#include <optional>

class QKeyEvent;

// One key with its modifiers, in the form in which it is stored, shown and matched.
// `key` is one of the names "return", "tab", "space", "delete" (Backspace), "escape",
// "up", "down", "left", "right", the Linux keys "pageup", "pagedown", "home", "end",
// "forwarddelete" (Canc) and "f1" … "f12", or a single character (letters lower-case).
// `mods` is a bit set: 1 Command (Ctrl here), 2 Shift, 4 Option (Alt), 8 Control (Meta);
// other bits mean nothing.
struct KeyCombo {
    enum Modifier : qint64 { Command = 1, Shift = 2, Option = 4, Control = 8 };

    QString key;
    qint64 mods = 0;

    friend bool operator==(const KeyCombo& a, const KeyCombo& b) { return a.key == b.key && a.mods == b.mods; }
    friend bool operator!=(const KeyCombo& a, const KeyCombo& b) { return !(a == b); }

    // The glyph form of the stored format ("⌃⌥⇧⌘K"); the user is shown nativeText().
    QString display() const;
    // The key as Qt knows it, with Ctrl/Shift/Alt/Meta; empty when the key cannot be expressed.
    QKeySequence keySequence() const;
    // What menus, tooltips, settings and help show: keySequence() with Italian key names
    // ("Ctrl+Maiusc+T", "Alt+Su", "Ctrl+PagGiù"); a key Qt can't express gets the same
    // words ("Ctrl+Alt+😀").
    QString nativeText() const;
    // F1 … F12 type nothing, so they may serve without Ctrl, Alt or Meta.
    bool isFunctionKey() const;
    // Any key sequence in the words menus and tooltips use.
    static QString italianText(const QKeySequence& sequence);
    // The Italian name of a key or modifier that Qt names in English ("PgDown" → "PagGiù");
    // other names unchanged.
    static QString italianKeyName(const QString& english);
    bool hasKeyEquivalent() const { return !keySequence().isEmpty(); }
    // What a shortcut file may name: one printable character (no blank, letters lower-case)
    // or one of the key names above, with modifier bits among the four.
    bool isWellFormed() const;

    QJsonObject toJson() const;
    // Both members are required and must have the right type; other members are ignored.
    static std::optional<KeyCombo> fromJson(const QJsonValue& value);

    // The combination of a pressed key, or none when the key cannot serve as a shortcut
    // (function keys, the keypad's Enter, control characters). A punctuation character
    // typed with Shift is stored as its unshifted key with the Shift bit, so "}" pressed
    // as Shift+] gives {"]", Shift}, the way the built-in combinations are written.
    static std::optional<KeyCombo> fromKeyEvent(const QKeyEvent& event);
    static std::optional<KeyCombo> fromKey(int qtKey, Qt::KeyboardModifiers modifiers);
};

inline size_t qHash(const KeyCombo& combo, size_t seed = 0)
{
    return qHashMulti(seed, combo.key, combo.mods);
}
