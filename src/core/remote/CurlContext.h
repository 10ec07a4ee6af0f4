#pragma once

#include "core/remote/CurlSession.h"

#include <optional>

// Internal to CurlSession and its callbacks (and their tests).
// What one run() hands to the callbacks. Lives exactly as long as that run.
struct CurlContext {
    QByteArray memory;
    int outFile = -1;
    int inFile = -1;
    qint64 inFileSize = 0;
    const QByteArray* inData = nullptr;
    qint64 inOffset = 0;
    QHash<QString, QString> headers;
    const CurlSession* session = nullptr;
    const ByteProgress* progress = nullptr;
    std::optional<QString> failed; // the first local error met by a data callback
    bool cancelled() const { return session->isCancelled(); }
};
