#pragma once

#include <QTranslator>

// Gives the key names Qt draws itself (the keys of menu items, key sequence editors)
// in Italian: Qt's own Italian texts leave "Shift", "PgUp" and "Home" as they are.
// Installed after Qt's translations so that it is asked first.
class KeyNameTranslator final : public QTranslator
{
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }
    QString translate(
        const char* context, const char* sourceText, const char* disambiguation = nullptr, int n = -1) const override;
};
