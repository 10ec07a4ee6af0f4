// An SFTP (version 3) server of the tests' own for what a real server will not do. sshd
// runs it as its "sftp" subsystem (SshdServer::Options::sftpSubsystem), so the SSH side is
// OpenSSH's and only the file protocol is ours. It speaks on standard input and output
// and serves one made-up tree, whatever path is asked:
//
//   brivel-sftp-fixture names             a folder listing names a client must drop (CR,
//                                         LF, an empty name) between two good ones
//   brivel-sftp-fixture endless N [SLOW [MARKER]]
//                                         a folder listing that sends fresh names in
//                                         batches of 1000 and ends only after N of them;
//                                         with SLOW, each batch after the first waits
//                                         SLOW milliseconds; the file MARKER is created
//                                         once the first batch went out
//   brivel-sftp-fixture huge              every file announces a size near 2^63
//   brivel-sftp-fixture short             every file announces 1000 bytes and sends 5
//   brivel-sftp-fixture short-large       every file announces 48 MiB and sends 5
//   brivel-sftp-fixture file SIZE CAP     every file holds SIZE bytes (byte i is patternByte(i)),
//                                         each read answered with at most CAP bytes (0: all
//                                         that was asked for)
//   brivel-sftp-fixture stall-others SIZE DIR
//                                         the first connection serves `file SIZE 0`; every
//                                         later one (each makes sshd start this program
//                                         again; DIR holds the mark of the first) takes
//                                         the client's requests and never answers
//   brivel-sftp-fixture freeze SIZE AFTER serves `file SIZE 0` until AFTER bytes of data went
//                                         out, then answers nothing more
//   brivel-sftp-fixture trickle SIZE MS   every file holds SIZE bytes as in `file`, each read
//                                         answered with one byte after MS milliseconds
//   brivel-sftp-fixture silent            answers nothing, not even the start of the protocol
//   brivel-sftp-fixture deep              every folder holds one folder, "folder", without end
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
enum : uint8_t {
    FXP_INIT = 1,
    FXP_VERSION = 2,
    FXP_OPEN = 3,
    FXP_CLOSE = 4,
    FXP_READ = 5,
    FXP_LSTAT = 7,
    FXP_FSTAT = 8,
    FXP_OPENDIR = 11,
    FXP_READDIR = 12,
    FXP_REALPATH = 16,
    FXP_STAT = 17,
    FXP_STATUS = 101,
    FXP_HANDLE = 102,
    FXP_DATA = 103,
    FXP_NAME = 104,
    FXP_ATTRS = 105,
};
enum : uint32_t { FX_OK = 0, FX_EOF = 1, FX_OP_UNSUPPORTED = 8 };
enum : uint32_t { ATTR_SIZE = 1, ATTR_PERMISSIONS = 4 };

std::string g_mode;
uint64_t g_endlessTotal = 0;
int g_slowMs = 0;
std::string g_marker;
uint64_t g_fileSize = 0; // "file", "stall-others", "freeze", "trickle"
uint64_t g_readCap = 0; // "file": the most one answer carries (0: no cap)
uint64_t g_freezeAfter = UINT64_MAX; // "freeze": data bytes sent before the silence
uint64_t g_dataSent = 0;
int g_trickleMs = 0; // "trickle": the wait before each answer to a read

// The content of the files of "file", "stall-others" and "freeze" (the tests compute the same).
uint8_t patternByte(uint64_t offset)
{
    return uint8_t((offset * 0x9E3779B97F4A7C15ull) >> 56);
}

// Takes whatever comes on standard input until the client goes, answering nothing.
int silence()
{
    char buffer[65536];
    while (::read(0, buffer, sizeof buffer) > 0) { }
    return 0;
}

// Moves `size` bytes with read(0, …) or write(1, …) until all went through.
template <typename Step> bool moveAll(char* p, size_t size, Step step)
{
    while (size > 0) {
        const ssize_t n = step(p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool readAll(void* into, size_t size)
{
    return moveAll(static_cast<char*>(into), size, [](char* p, size_t n) { return ::read(0, p, n); });
}

bool writeAll(const std::string& data)
{
    return moveAll(const_cast<char*>(data.data()), data.size(), [](char* p, size_t n) { return ::write(1, p, n); });
}

struct Out {
    std::string body;
    void u8(uint8_t v) { body.push_back(char(v)); }
    void u32(uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            body.push_back(char((v >> shift) & 0xff));
    }
    void u64(uint64_t v)
    {
        u32(uint32_t(v >> 32));
        u32(uint32_t(v & 0xffffffffu));
    }
    void str(const std::string& s)
    {
        u32(uint32_t(s.size()));
        body += s;
    }
    bool send() const
    {
        Out length;
        length.u32(uint32_t(body.size()));
        return writeAll(length.body + body);
    }
};

struct In {
    std::string data;
    size_t at = 0;
    uint32_t u32()
    {
        if (at + 4 > data.size())
            return 0;
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
        at += 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }
    std::string str()
    {
        const uint32_t n = u32();
        if (at + n > data.size())
            return {};
        std::string s = data.substr(at, n);
        at += n;
        return s;
    }
};

bool status(uint32_t id, uint32_t code)
{
    Out o;
    o.u8(FXP_STATUS);
    o.u32(id);
    o.u32(code);
    o.str(code == FX_OK ? "ok" : code == FX_EOF ? "end" : "unsupported");
    o.str("");
    return o.send();
}

void fileAttributes(Out& o, uint64_t size, bool folder)
{
    o.u32(ATTR_SIZE | ATTR_PERMISSIONS);
    o.u64(size);
    o.u32(folder ? 040755 : 0100644);
}

uint64_t announcedSize()
{
    if (g_fileSize > 0)
        return g_fileSize;
    if (g_mode == "huge")
        return uint64_t(INT64_MAX) - 3;
    if (g_mode == "short-large")
        return 48 * 1024 * 1024;
    return g_mode == "short" ? 1000 : 5;
}

void markFirstBatch()
{
    static bool marked = false;
    if (marked)
        return;
    marked = true;
    if (!g_marker.empty()) {
        if (FILE* f = std::fopen(g_marker.c_str(), "w"))
            std::fclose(f);
    }
}

// Sends the next batch of the open folder; false once there is none.
bool folderBatch(uint32_t id, uint64_t& sent, bool& done)
{
    Out o;
    o.u8(FXP_NAME);
    o.u32(id);
    if (g_mode == "deep") {
        if (done)
            return false;
        o.u32(1);
        o.str("folder");
        o.str("drwxr-xr-x 1 u g 0 Jan 1 2020 folder");
        fileAttributes(o, 0, true);
        done = true;
        return o.send();
    }
    if (g_mode == "names") {
        if (done)
            return false;
        const std::vector<std::string> names { "primo", "con\rritorno", "con\na capo", "", "secondo" };
        o.u32(uint32_t(names.size()));
        for (const std::string& name : names) {
            o.str(name);
            o.str("-rw-r--r-- 1 u g 5 Jan 1 2020 " + name);
            fileAttributes(o, 5, false);
        }
        done = true;
        return o.send();
    }
    if (sent >= g_endlessTotal)
        return false;
    if (sent > 0 && g_slowMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_slowMs));
    const uint64_t count = std::min<uint64_t>(1000, g_endlessTotal - sent);
    o.u32(uint32_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "n%09llu", static_cast<unsigned long long>(sent + i));
        o.str(name);
        o.str(name);
        fileAttributes(o, 1, false);
    }
    sent += count;
    return o.send();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    g_mode = argv[1];
    if (g_mode == "endless") {
        g_endlessTotal = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
        g_slowMs = argc > 3 ? std::atoi(argv[3]) : 0;
        g_marker = argc > 4 ? argv[4] : "";
    }
    if (g_mode == "silent")
        return silence();
    if (g_mode == "file" || g_mode == "stall-others" || g_mode == "freeze" || g_mode == "trickle") {
        g_fileSize = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
        if (g_mode == "trickle") {
            g_readCap = 1;
            g_trickleMs = argc > 3 ? std::atoi(argv[3]) : 0;
        }
        if (g_mode == "file")
            g_readCap = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
        if (g_mode == "freeze")
            g_freezeAfter = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
        if (g_mode == "stall-others") {
            const std::string mark = std::string(argc > 3 ? argv[3] : ".") + "/first";
            const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                return silence();
            ::close(fd);
        }
    }
    uint64_t sent = 0;
    bool done = false;
    uint64_t readOffset = 0;
    for (;;) {
        uint32_t length = 0;
        unsigned char raw[4];
        if (!readAll(raw, 4))
            return 0;
        length = uint32_t(raw[0]) << 24 | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | uint32_t(raw[3]);
        if (length == 0 || length > (1u << 20))
            return 1;
        In in;
        in.data.resize(length);
        if (!readAll(in.data.data(), length))
            return 0;
        const uint8_t type = uint8_t(in.data[0]);
        in.at = 1;
        if (type == FXP_INIT) {
            Out o;
            o.u8(FXP_VERSION);
            o.u32(3);
            if (!o.send())
                return 0;
            continue;
        }
        const uint32_t id = in.u32();
        bool ok = true;
        switch (type) {
        case FXP_REALPATH: {
            std::string path = in.str();
            if (path.empty() || path == ".")
                path = "/";
            Out o;
            o.u8(FXP_NAME);
            o.u32(id);
            o.u32(1);
            o.str(path);
            o.str(path);
            o.u32(0);
            ok = o.send();
            break;
        }
        case FXP_STAT:
        case FXP_LSTAT:
        case FXP_FSTAT: {
            const std::string path = in.str();
            Out o;
            o.u8(FXP_ATTRS);
            o.u32(id);
            const bool folder = type != FXP_FSTAT && (path == "/" || path.find("folder") != std::string::npos);
            fileAttributes(o, folder ? 0 : announcedSize(), folder);
            ok = o.send();
            break;
        }
        case FXP_OPEN:
        case FXP_OPENDIR: {
            readOffset = 0;
            sent = 0;
            done = false;
            Out o;
            o.u8(FXP_HANDLE);
            o.u32(id);
            o.str(type == FXP_OPEN ? "file" : "folder");
            ok = o.send();
            break;
        }
        case FXP_READDIR:
            if (!folderBatch(id, sent, done)) {
                ok = status(id, FX_EOF);
            } else {
                markFirstBatch();
            }
            break;
        case FXP_READ: {
            if (g_fileSize > 0) {
                in.str(); // the handle: there is one file
                const uint64_t high = in.u32();
                const uint64_t offset = high << 32 | in.u32();
                uint64_t length = in.u32();
                if (g_dataSent >= g_freezeAfter)
                    return silence();
                if (g_trickleMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(g_trickleMs));
                if (offset >= g_fileSize) {
                    ok = status(id, FX_EOF);
                    break;
                }
                length = std::min<uint64_t>(length, g_fileSize - offset);
                if (g_readCap > 0)
                    length = std::min(length, g_readCap);
                std::string data(length, '\0');
                for (uint64_t i = 0; i < length; ++i)
                    data[i] = char(patternByte(offset + i));
                Out o;
                o.u8(FXP_DATA);
                o.u32(id);
                o.str(data);
                g_dataSent += length;
                ok = o.send();
                break;
            }
            // A few bytes, then the end: whatever size was announced.
            if (readOffset >= 5) {
                ok = status(id, FX_EOF);
                break;
            }
            Out o;
            o.u8(FXP_DATA);
            o.u32(id);
            o.str(std::string("dati!").substr(size_t(readOffset)));
            readOffset = 5;
            ok = o.send();
            break;
        }
        case FXP_CLOSE:
            ok = status(id, FX_OK);
            break;
        default:
            ok = status(id, FX_OP_UNSUPPORTED);
        }
        if (!ok)
            return 0;
    }
}
