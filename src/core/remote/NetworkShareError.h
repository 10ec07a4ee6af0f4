#pragma once

#include "core/base/AppError.h"

// The failure of mounting a share or connecting a saved connection. `canceled` means the
// user closed a prompt: callers drop it without a message.
class NetworkShareError : public AppError
{
public:
    enum class Kind { failed, message, invalid, canceled };

    // A mount result or a system error number (Linux errno values).
    static NetworkShareError failed(int code);
    static NetworkShareError message(const QString& text);
    using AppError::message; // the text, as every AppError has it
    static NetworkShareError invalid();
    static NetworkShareError canceled();

    Kind kind() const { return m_kind; }
    int code() const { return m_code; }

    // The user's text for an error number, as `failed` describes it.
    static QString description(int code);

private:
    NetworkShareError(Kind kind, int code, QString text)
        : AppError(std::move(text))
        , m_kind(kind)
        , m_code(code)
    {
    }
    Kind m_kind;
    int m_code;
};
