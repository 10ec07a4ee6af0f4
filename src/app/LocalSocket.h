#pragma once

#include <QByteArray>
#include <QObject>

#include <sys/types.h>

class QSocketNotifier;

// One connection over a Unix-domain stream socket, on Qt Core alone (the single-instance
// hand-over is all the program's start needs of local sockets, and Qt Network would cost
// every start its loading). A client connects, writes and waits for its answer in short
// blocking steps, each bounded; a connection a server accepted reads through the event loop.
class LocalSocket final : public QObject
{
    Q_OBJECT
public:
    explicit LocalSocket(QObject* parent = nullptr);
    ~LocalSocket() override;

    // Connects to the socket at `path` (the bytes of its name on the disk); false when nobody
    // listens there or nobody takes the connection within `timeoutMs`.
    bool connectToServer(const QByteArray& path, int timeoutMs);
    // Writes all of `data`; false when the peer is gone or doesn't read within `timeoutMs`.
    bool write(QByteArrayView data, int timeoutMs);
    // Waits until a whole line has arrived; false at the end of the stream, after `timeoutMs`
    // or once more than `maxBytes` arrived without a newline.
    bool waitForLine(qsizetype maxBytes, int timeoutMs);

    qsizetype bytesAvailable() const { return m_buffer.size(); }
    bool canReadLine() const { return m_buffer.contains('\n'); }
    // The first line with its newline (everything buffered when there is none).
    QByteArray readLine();
    // Closes the connection; `disconnected` follows once, from the event loop.
    void close();

signals:
    // More bytes were buffered (connections a server accepted).
    void readyRead();
    // The peer closed, the connection failed or close() was called.
    void disconnected();

private:
    friend class LocalServer;
    void adopt(int fd);
    // Reads what the descriptor holds without blocking; false at the end of the stream or on an error.
    bool fill();
    void onReadable();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer;
    bool m_closed = false;
};

// A listening Unix-domain socket whose connections arrive through the event loop.
class LocalServer final : public QObject
{
    Q_OBJECT
public:
    explicit LocalServer(QObject* parent = nullptr);
    ~LocalServer() override;

    // Makes the socket at `path` (readable and writable by the user only) and listens on it.
    // An existing file under that name is never replaced: listen() fails with "address in use".
    bool listen(const QByteArray& path);
    bool isListening() const { return m_fd >= 0; }
    // Stops listening and removes the socket file, unless another socket has taken its name.
    void close();
    // Whether the last listen() failed because a file already has the name.
    bool addressInUse() const { return m_addressInUse; }
    QString errorString() const;

    // The next accepted connection, a child of the server, or nullptr.
    LocalSocket* nextPendingConnection();

signals:
    void newConnection();

private:
    void onReadable();

    int m_fd = -1;
    int m_error = 0;
    bool m_addressInUse = false;
    QByteArray m_path;
    // The socket file as made, to tell it from one that took its name later.
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QSocketNotifier* m_notifier = nullptr;
    QList<LocalSocket*> m_pending;
};
