/*
 * Pairs an error number with the text FileOps gives it.
 */
#include "FileSystemError.h"

#include "platform/FileOps.h"

FileSystemError::FileSystemError(int code)
    : AppError(FileOps::errorText(code))
    , m_code(code)
{
}
