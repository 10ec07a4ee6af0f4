#pragma once

#include "core/base/AppError.h"

// A failed archive operation: the tool's own error text, or one of ours. Shown and
// logged by the transfer queue exactly as it stands.
class ArchiveFailure : public AppError
{
public:
    using AppError::AppError;
};
