#pragma once

#include "core/base/AppError.h"

#include <QCoreApplication>

// A theme that cannot be read: from the settings, or from a file the user imports. The
// message says what is wrong in a few words, to follow "File non valido: ".
class ThemeFormatError final : public AppError
{
    Q_DECLARE_TR_FUNCTIONS(ThemeFormatError)
public:
    using AppError::AppError;
};
