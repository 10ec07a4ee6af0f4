#pragma once

#include "ConflictResolution.h"

#include <QString>

#include <optional>

// The three transfer settings in the user defaults, read afresh at every use.
//   transferMaxConcurrent  integer, default 2: jobs running or paused at once (1…8)
//   transferMaxKBps        integer KiB/s, default 0: program-wide speed limit, 0 = none
//   transferConflictRule   "ask" (default), "replace", "keepBoth" or "skip"
namespace TransferSettings
{
inline const QString maxConcurrentKey = QStringLiteral("transferMaxConcurrent");
inline const QString maxKBpsKey = QStringLiteral("transferMaxKBps");
inline const QString conflictRuleKey = QStringLiteral("transferConflictRule");

// The preset answer for a new job: none means ask the user. Compared exactly, case
// included; any other text asks.
std::optional<ConflictResolution> conflictPreset();

// The concurrency limit as the queue applies it: absent or not an integer 2, below 2
// one, above 8 eight.
int maxConcurrent();

// The speed limit in KiB/s; 0 (no limit) when absent, not an integer or negative.
qint64 maxKBps();
} // namespace TransferSettings
