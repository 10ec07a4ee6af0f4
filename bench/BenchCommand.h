#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// A sub-command of brivel-bench. Register with:
//   static BenchCommand reg("list", "DIR: list a folder", [](const QStringList& args) { ...; return 0; });
struct BenchCommand {
    using Run = std::function<int(const QStringList& args)>;
    BenchCommand(const char* name, const char* usage, Run run);
};

namespace Bench
{
// Seconds since an arbitrary start, monotonic.
double now();
// Peak resident memory of this process so far, in MiB.
double peakMemoryMiB();
// Prints one figure as "name: value unit" on standard output.
void report(const QString& name, double value, const QString& unit);
} // namespace Bench
