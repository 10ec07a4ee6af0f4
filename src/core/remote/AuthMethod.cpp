/*
 * Turns sign-in methods into text and back; decoding compares the text with each listed case's
 * encoding, so both directions share one set of spellings.
 */
#include "core/remote/AuthMethod.h"

const QList<AuthMethod>& AuthMethods::allCases()
{
    // A new case must be added here too, or its text would encode but never decode.
    static const QList<AuthMethod> cases { AuthMethod::password, AuthMethod::keyboardInteractive, AuthMethod::privateKey,
        AuthMethod::agent };
    return cases;
}

QString AuthMethods::rawValue(AuthMethod method)
{
    switch (method) {
    case AuthMethod::password:
        return QStringLiteral("password");
    case AuthMethod::keyboardInteractive:
        return QStringLiteral("keyboardInteractive");
    case AuthMethod::privateKey:
        return QStringLiteral("privateKey");
    case AuthMethod::agent:
        return QStringLiteral("agent");
    }
    // Reached only by a value outside the enum, such as a cast integer.
    return QStringLiteral("password");
}

std::optional<AuthMethod> AuthMethods::fromRawValue(const QString& text)
{
    for (AuthMethod m : allCases()) {
        if (rawValue(m) == text)
            return m;
    }
    // Empty text ends here too, since no case encodes to it.
    return std::nullopt;
}
