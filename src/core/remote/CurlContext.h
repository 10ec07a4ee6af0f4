#pragma once

#include "core/remote/CurlSession.h"

#include <exception>
#include <optional>
#include <vector>

// Internal to CurlSession and its callbacks (and their tests).
// What one run() hands to the callbacks. Lives exactly as long as that run.
struct CurlContext {
    QByteArray memory;
    qint64 received = 0; // body bytes handed to the request's `receive`
    int outFile = -1;
    // Body bytes not yet written to outFile: libcurl hands over at most 16 KiB at a time,
    // the file gets them in pieces of 128 KiB.
    std::vector<char> outBuffer;
    size_t outUsed = 0;
    qint64 bodyBytes = 0; // of the body that went to outFile
    int inFile = -1;
    qint64 inFileSize = 0;
    const QByteArray* inData = nullptr;
    qint64 inOffset = 0;
    QHash<QString, QString> headers;
    std::optional<qint64> announcedSize; // FTP: "(N bytes)" of the 150/125 reply
    std::optional<qint64> sizeReply; // FTP: the answer to the SIZE of CurlRequest::askSize
    const CurlSession* session = nullptr;
    const CurlRequest* request = nullptr;
    CURL* handle = nullptr;
    // Whether the body goes to the request's `receive` or the file (decided at its first
    // piece: an error reply's document stays in memory).
    std::optional<bool> streamed;
    const ByteProgress* progress = nullptr;
    std::optional<QString> failed; // the first local error met by a data callback
    std::exception_ptr thrown; // what the request's `receive` threw
    bool cancelled() const { return session->isCancelled(); }
    // Writes outBuffer to outFile; false (with `failed` set) on a write error.
    bool flush();
    static bool writeAll(CurlContext* ctx, const char* data, size_t size);
};
