#pragma once

#include "store/engine/StoreStatus.h"

#include <QString>

namespace kv {

// The one sentence a person reads for what the engine met (busy, missing, not a store,
// disk full, read-only, no such table, timed out, damaged); empty when none fits.
QString CauseText(StoreStatus::Cause cause);

// A failure message of our own with a second line saying why: the cause's sentence, or
// the engine's own words only when no cause fits.
QString WithReason(const QString& message, const StoreStatus& status);

// The message for what the store met: busy, the user gone, the record changed, a text
// that cannot be stored; for any other failure the given message with WithReason's line.
QString FailureText(const StoreStatus& status, const QString& failedMessage);

// A value that must be text and is not ends the program with the error box, as the
// store's host does; returns when the status is anything else.
void StopIfNotText(const StoreStatus& status);

} // namespace kv
