#pragma once

#include "core/remote/CurlSession.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Writes a download's body to its file on a thread of its own, so that the transfer thread
// goes back to the socket while the file system takes the previous piece: the two copies
// each byte costs (out of the socket, into the file) run side by side instead of one after
// the other. Pieces are gathered into blocks; at most `maxBlocks` are in flight, which
// bounds the memory and lets a slow disk hold the transfer back. A body that fits in one
// block never starts the thread.
class FileSink
{
public:
    static constexpr size_t blockSize = 512 * 1024;
    static constexpr int maxBlocks = 4;

    FileSink() = default;
    ~FileSink(); // stops the thread; what it had not written is dropped
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void open(int fd) { m_fd = fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Copies `size` bytes in. False once a write has failed (see error()): nothing more is
    // taken then.
    bool append(const char* data, size_t size);
    // Writes all that was appended, waits for it, and ends the thread; false on failure.
    bool finish();
    // The errno of the write that failed; 0 while none has.
    int error();

private:
    // Left uninitialised: a small body touches only the pages it fills.
    using Block = std::unique_ptr<char[]>;
    bool handOver(); // hands the current block to the thread and takes a free one
    void run();
    static int writeAll(int fd, const char* data, size_t size); // errno, 0 when all went
    void stop();

    int m_fd = -1;
    Block m_current;
    size_t m_used = 0;
    std::mutex m_lock;
    std::condition_variable m_work; // the thread waits here for a block
    std::condition_variable m_room; // the transfer waits here for a free block
    std::deque<Block> m_full; // in order, for the thread
    std::vector<Block> m_free;
    int m_blocks = 0; // made so far, at most maxBlocks
    bool m_writing = false; // the thread holds a block
    bool m_stop = false;
    int m_error = 0;
    std::thread m_thread;
};

// Internal to CurlSession and its callbacks (and their tests).
// What one run() hands to the callbacks. Lives exactly as long as that run.
struct CurlContext {
    QByteArray memory;
    qint64 received = 0; // body bytes handed to the request's `receive`
    int outFile = -1;
    // Takes the body bound for outFile: libcurl hands over at most 16 KiB at a time, the
    // file gets them in blocks, written beside the transfer.
    FileSink sink;
    qint64 bodyBytes = 0; // of the body that went to outFile
    int inFile = -1;
    qint64 inFileSize = 0;
    const QByteArray* inData = nullptr;
    qint64 inOffset = 0;
    QHash<QString, QString> headers;
    std::optional<qint64> announcedSize; // FTP: "(N bytes)" of the 150/125 reply
    std::optional<qint64> sizeReply; // FTP: the answer to the SIZE of CurlRequest::askSize
    std::optional<qint64> contentLength; // HTTP: the largest Content-Length of the reply being read
    const CurlSession* session = nullptr;
    const CurlRequest* request = nullptr;
    CURL* handle = nullptr;
    // Whether the body goes to the request's `receive` or the file (decided at its first
    // piece: an error reply's document stays in memory).
    std::optional<bool> streamed;
    const ByteProgress* progress = nullptr;
    std::optional<QString> failed; // the first local error met by a data callback
    std::exception_ptr thrown; // what the request's `receive` threw
    // A request that changes the server: how often it was about to go out, whether anything
    // of an answer came since it last did, and whether a second sending was stopped.
    int sendings = 0;
    bool answered = false;
    bool resendStopped = false;
    bool cancelled() const { return session->isCancelled(); }
    // Sets `failed` from the sink's write error, if any; false when there was one.
    bool checkSink();
};
