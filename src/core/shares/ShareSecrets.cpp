#include "core/shares/ShareSecrets.h"

// Until the program's Secret Service layer is in place, nothing is kept: every mount asks.
std::optional<QString> ShareSecrets::read(const QUuid&)
{
    return std::nullopt;
}

bool ShareSecrets::store(const QUuid&, const QString&)
{
    return false;
}

void ShareSecrets::remove(const QUuid&) { }
