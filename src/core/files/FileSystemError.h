#pragma once

#include "core/base/AppError.h"

// A failed call on the local file system: the system's error number and its Italian
// description (the text shown after the caller's own prefix).
class FileSystemError : public AppError
{
public:
    explicit FileSystemError(int code);
    FileSystemError(int code, QString message)
        : AppError(std::move(message))
        , m_code(code)
    {
    }
    int code() const { return m_code; }

private:
    int m_code;
};
