#pragma once

#include <QString>

#include <exception>

// The family of failures thrown inside the core. Each carries one Italian sentence that
// can be shown to the user as it stands. Subsystems derive their own kinds (RemoteError,
// CurlFailure, …). None may cross a slot, an event handler or a thread boundary: catch,
// then publish the message.
class AppError : public std::exception
{
public:
    explicit AppError(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The user (or the program on the user's behalf) stopped the work. Never shown as a
// failure; where a text is needed it is this one.
class CancelledError : public AppError
{
public:
    CancelledError()
        : AppError(text())
    {
    }
    static QString text() { return QStringLiteral("Operazione annullata."); }
};

// The sentence a caught failure carries, for showing: an AppError's own message, the text
// of any other standard exception, and `fallback` for anything else.
inline QString messageOf(const std::exception_ptr& error, const QString& fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return fallback;
}

// A message quoted inside another sentence, such as in parentheses after the item it
// concerns: without its closing full stop, which the enclosing sentence brings.
inline QString clauseOf(const QString& message)
{
    return message.endsWith(QLatin1Char('.')) && !message.endsWith(QLatin1String("..")) ? message.chopped(1) : message;
}
