#pragma once

#include <QString>

#include <algorithm>
#include <functional>

// One progress report of a download or upload. The figures are per file: a folder
// transfer reports each file in turn, starting again from 0.
struct TransferProgress {
    QString title; // the caller's title for the whole transfer, unchanged
    QString file; // the last path component of the file being moved
    qint64 done = 0; // never negative
    qint64 total = 0; // 0 while unknown, never negative

    bool operator==(const TransferProgress& other) const = default;
};

// Called on the transferring thread, possibly many times per second; never kept
// beyond the call that received it.
using ProgressHandler = std::function<void(const TransferProgress&)>;

// Raw byte counts from a transfer engine (done, total); either may be negative or 0.
using ByteProgress = std::function<void(qint64 done, qint64 total)>;

// Wraps a single-file transfer: reports (0, 0) first, then hands `body` a ByteProgress
// that forwards each pair with negative figures raised to 0. Returns what body returns.
template <typename Body>
auto withProgress(const ProgressHandler& progress, const QString& title, const QString& file, Body&& body)
{
    if (progress)
        progress(TransferProgress { title, file, 0, 0 });
    ByteProgress relay = [&progress, &title, &file](qint64 done, qint64 total) {
        if (progress)
            progress(TransferProgress { title, file, std::max<qint64>(done, 0), std::max<qint64>(total, 0) });
    };
    return body(relay);
}
