#include "KeyCombo.h"

#include <QHash>
#include <QJsonValue>
#include <QKeyEvent>
#include <QStringList>

#include <cmath>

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
    // The keys a Linux desktop uses for commands as well (Ctrl+PgGiù, Maiusc+F4, Canc).
    { "pageup", Qt::Key_PageUp, "⇞" },
    { "pagedown", Qt::Key_PageDown, "⇟" },
    { "home", Qt::Key_Home, "↖" },
    { "end", Qt::Key_End, "↘" },
    { "forwarddelete", Qt::Key_Delete, "⌦" },
};

constexpr int kFunctionKeys = 12;

// "f1" … "f12": the function keys, which type nothing.
int functionKeyNumber(const QString& key)
{
    if (key.size() < 2 || key.size() > 3 || key.at(0) != QLatin1Char('f'))
        return 0;
    bool ok = false;
    const int n = key.mid(1).toInt(&ok);
    return ok && n >= 1 && n <= kFunctionKeys && !key.at(1).isSpace() && key.at(1) != QLatin1Char('0') ? n : 0;
}

// Italian names of the keys and modifiers, by the English names Qt gives them.
const QHash<QString, QString>& italianKeyNames()
{
    static const QHash<QString, QString> names = {
        { QStringLiteral("Shift"), QStringLiteral("Maiusc") },
        { QStringLiteral("Up"), QStringLiteral("Su") },
        { QStringLiteral("Down"), QStringLiteral("Giù") },
        { QStringLiteral("Left"), QStringLiteral("Sinistra") },
        { QStringLiteral("Right"), QStringLiteral("Destra") },
        { QStringLiteral("Del"), QStringLiteral("Canc") },
        { QStringLiteral("Delete"), QStringLiteral("Canc") },
        { QStringLiteral("Return"), QStringLiteral("Invio") },
        { QStringLiteral("Enter"), QStringLiteral("Invio") },
        { QStringLiteral("Space"), QStringLiteral("Spazio") },
        { QStringLiteral("Esc"), QStringLiteral("Esc") },
        { QStringLiteral("Escape"), QStringLiteral("Esc") },
        { QStringLiteral("Tab"), QStringLiteral("Tab") },
        { QStringLiteral("Backtab"), QStringLiteral("Tab") },
        { QStringLiteral("Home"), QStringLiteral("Inizio") },
        { QStringLiteral("End"), QStringLiteral("Fine") },
        { QStringLiteral("PgUp"), QStringLiteral("PagSu") },
        { QStringLiteral("PgDown"), QStringLiteral("PagGiù") },
        { QStringLiteral("Backspace"), QStringLiteral("Backspace") },
        { QStringLiteral("Ins"), QStringLiteral("Ins") },
        { QStringLiteral("Insert"), QStringLiteral("Ins") },
        { QStringLiteral("Print"), QStringLiteral("Stamp") },
        { QStringLiteral("Pause"), QStringLiteral("Pausa") },
        { QStringLiteral("CapsLock"), QStringLiteral("BlocMaiusc") },
        { QStringLiteral("NumLock"), QStringLiteral("BlocNum") },
        { QStringLiteral("ScrollLock"), QStringLiteral("BlocScorr") },
    };
    return names;
}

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

Qt::KeyboardModifiers qtModifiers(qint64 mods)
{
    Qt::KeyboardModifiers m;
    if (mods & KeyCombo::Command)
        m |= Qt::ControlModifier;
    if (mods & KeyCombo::Shift)
        m |= Qt::ShiftModifier;
    if (mods & KeyCombo::Option)
        m |= Qt::AltModifier;
    if (mods & KeyCombo::Control)
        m |= Qt::MetaModifier;
    return m;
}

// "Meta+Ctrl+Alt+Maiusc+": Qt's own order on Linux, in the words the program shows.
QString modifierWords(Qt::KeyboardModifiers m)
{
    QString text;
    if (m & Qt::MetaModifier)
        text += QStringLiteral("Meta+");
    if (m & Qt::ControlModifier)
        text += QStringLiteral("Ctrl+");
    if (m & Qt::AltModifier)
        text += QStringLiteral("Alt+");
    if (m & Qt::ShiftModifier)
        text += italianKeyNames().value(QStringLiteral("Shift")) + QLatin1Char('+');
    return text;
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
    else if (const int f = functionKeyNumber(key))
        qtKey = Qt::Key_F1 + f - 1;
    else if (key.size() == 1)
        qtKey = key.at(0).toUpper().unicode();
    else
        return {};
    return QKeySequence(QKeyCombination(qtModifiers(mods), Qt::Key(qtKey)));
}

QString KeyCombo::nativeText() const
{
    const QKeySequence seq = keySequence();
    if (!seq.isEmpty())
        return italianText(seq);
    // A key Qt has no code for (a character beyond the basic plane) is named the way every
    // other key is, never with the glyphs of the stored format.
    return modifierWords(qtModifiers(mods)) + key.toUpper();
}

bool KeyCombo::isFunctionKey() const
{
    return functionKeyNumber(key) != 0;
}

QString KeyCombo::italianKeyName(const QString& english)
{
    return italianKeyNames().value(english, english);
}

QString KeyCombo::italianText(const QKeySequence& sequence)
{
    // Qt's portable text is English and fixed ("Ctrl+Shift+PgDown"); each part of each
    // combination is put into Italian on its own, so "Ctrl++" keeps its plus key.
    QStringList combinations;
    for (int i = 0; i < sequence.count(); ++i) {
        const QKeyCombination combination = sequence[i];
        QString text = modifierWords(combination.keyboardModifiers());
        const QString keyName = QKeySequence(combination.key()).toString(QKeySequence::PortableText);
        text += italianKeyName(keyName);
        combinations.append(text);
    }
    return combinations.join(QStringLiteral(", "));
}

bool KeyCombo::isWellFormed() const
{
    if (mods < 0 || mods > (Command | Shift | Option | Control))
        return false;
    if (namedKey(key) || isFunctionKey())
        return true;
    if (!isSingleCharacter(key))
        return false;
    const char32_t codePoint = key.size() == 1 ? key.at(0).unicode() : QChar::surrogateToUcs4(key.at(0), key.at(1));
    // A blank is named ("space"); a letter typed with Shift is stored lower-case.
    return QChar::isPrint(codePoint) && !QChar::isSpace(codePoint) && QChar::toLower(codePoint) == codePoint;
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
    // An integer is required; 1.5 is not a bit set, and 1e300 no number of ours (nor one
    // that converts to an integer safely).
    if (!(std::abs(d) < 9.0e15) || d != double(qint64(d)))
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
    if (qtKey >= Qt::Key_F1 && qtKey < Qt::Key_F1 + kFunctionKeys)
        return KeyCombo { QStringLiteral("f%1").arg(qtKey - Qt::Key_F1 + 1), m };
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
