#pragma once

#include <QString>

// Byte counts as a file manager shows them: decimal units (1 kB = 1000 bytes), Italian
// decimal comma, whole kilobytes, one decimal for megabytes, two above.
// 0 → "Zero KB", 532 → "532 byte", 1234 → "1 KB", 1234567 → "1,2 MB", 3456789012 → "3,46 GB".
namespace ByteCountFormatter
{
QString file(qint64 bytes);
}
