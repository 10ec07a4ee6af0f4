#include "KeyNameTranslator.h"

#include "KeyCombo.h"

QString KeyNameTranslator::translate(const char* context, const char* sourceText, const char*, int) const
{
    if (!context || !sourceText || qstrcmp(context, "QShortcut") != 0)
        return {};
    const QString source = QString::fromLatin1(sourceText);
    const QString italian = KeyCombo::italianKeyName(source);
    // An empty answer lets the next translator (Qt's own Italian) speak.
    return italian == source ? QString() : italian;
}
