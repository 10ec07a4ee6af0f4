#include "KeyCombo.h"

#include <QHash>
#include <QJsonValue>
#include <QKeyEvent>

namespace
{
struct NamedKey {
    const char* name;
    Qt::Key key;
    const char* glyph;
};

const NamedKey kNamedKeys[] = {
    { "return", Qt::Key_Return, "↩" },
    { "tab", Qt::Key_Tab, "⇥" },
    { "space", Qt::Key_Space, "Spazio" },
    { "delete", Qt::Key_Backspace, "⌫" },
    { "escape", Qt::Key_Escape, "⎋" },
    { "up", Qt::Key_Up, "↑" },
    { "down", Qt::Key_Down, "↓" },
    { "left", Qt::Key_Left, "←" },
    { "right", Qt::Key_Right, "→" },
};

const NamedKey* namedKey(const QString& name)
{
    for (const NamedKey& k : kNamedKeys) {
        if (name == QLatin1String(k.name))
            return &k;
    }
    return nullptr;
}

// Punctuation that a US keyboard types with Shift, and the key that carries it. Other
// layouts type the same characters the same way (the Italian "{" is Shift+AltGr+"[").
QChar unshifted(QChar c)
{
    static const QHash<QChar, QChar> table = {
        { u'{', u'[' },
        { u'}', u']' },
        { u'+', u'=' },
        { u'_', u'-' },
        { u':', u';' },
        { u'"', u'\'' },
        { u'<', u',' },
        { u'>', u'.' },
        { u'?', u'/' },
        { u'|', u'\\' },
        { u'~', u'`' },
        { u'!', u'1' },
        { u'@', u'2' },
        { u'#', u'3' },
        { u'$', u'4' },
        { u'%', u'5' },
        { u'^', u'6' },
        { u'&', u'7' },
        { u'*', u'8' },
        { u'(', u'9' },
        { u')', u'0' },
    };
    return table.value(c, c);
}

bool isSingleCharacter(const QString& key)
{
    if (key.size() == 1)
        return true;
    // One code point outside the basic plane.
    return key.size() == 2 && key.at(0).isHighSurrogate() && key.at(1).isLowSurrogate();
}
} // namespace

QString KeyCombo::display() const
{
    QString out;
    if (mods & Control)
        out += QStringLiteral("⌃");
    if (mods & Option)
        out += QStringLiteral("⌥");
    if (mods & Shift)
        out += QStringLiteral("⇧");
    if (mods & Command)
        out += QStringLiteral("⌘");
    if (const NamedKey* named = namedKey(key))
        out += QString::fromUtf8(named->glyph);
    else
        out += key.toUpper();
    return out;
}

QKeySequence KeyCombo::keySequence() const
{
    int qtKey = 0;
    if (const NamedKey* named = namedKey(key))
        qtKey = named->key;
    else if (key.size() == 1)
        qtKey = key.at(0).toUpper().unicode();
    else
        return {};
    Qt::KeyboardModifiers m;
    if (mods & Command)
        m |= Qt::ControlModifier;
    if (mods & Shift)
        m |= Qt::ShiftModifier;
    if (mods & Option)
        m |= Qt::AltModifier;
    if (mods & Control)
        m |= Qt::MetaModifier;
    return QKeySequence(QKeyCombination(m, Qt::Key(qtKey)));
}

QString KeyCombo::nativeText() const
{
    const QKeySequence seq = keySequence();
    return seq.isEmpty() ? display() : seq.toString(QKeySequence::NativeText);
}

QJsonObject KeyCombo::toJson() const
{
    return QJsonObject { { QStringLiteral("key"), key }, { QStringLiteral("mods"), mods } };
}

std::optional<KeyCombo> KeyCombo::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue k = o.value(QStringLiteral("key"));
    const QJsonValue m = o.value(QStringLiteral("mods"));
    if (!k.isString() || !m.isDouble())
        return std::nullopt;
    const double d = m.toDouble();
    // An integer is required; 1.5 is not a bit set.
    if (d != double(qint64(d)))
        return std::nullopt;
    return KeyCombo { k.toString(), qint64(d) };
}

std::optional<KeyCombo> KeyCombo::fromKeyEvent(const QKeyEvent& event)
{
    return fromKey(event.key(), event.modifiers());
}

std::optional<KeyCombo> KeyCombo::fromKey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    qint64 m = 0;
    if (modifiers & Qt::ControlModifier)
        m |= Command;
    if (modifiers & Qt::ShiftModifier)
        m |= Shift;
    if (modifiers & Qt::AltModifier)
        m |= Option;
    if (modifiers & Qt::MetaModifier)
        m |= Control;

    if (qtKey == Qt::Key_Backtab)
        return KeyCombo { QStringLiteral("tab"), m | Shift };
    for (const NamedKey& k : kNamedKeys) {
        if (qtKey == k.key)
            return KeyCombo { QString::fromLatin1(k.name), m };
    }
    // Qt gives printable keys their (upper-case) code point; everything from 0x01000000 on
    // is a function or modifier key.
    if (qtKey < 0x20 || qtKey >= 0x01000000 || (qtKey >= 0x7f && qtKey < 0xa0))
        return std::nullopt;
    const char32_t codePoint = char32_t(qtKey);
    QString text = QString::fromUcs4(&codePoint, 1).toLower();
    if (!isSingleCharacter(text))
        return std::nullopt;
    if ((m & Shift) && text.size() == 1)
        text = QString(unshifted(text.at(0)));
    return KeyCombo { text, m };
}
