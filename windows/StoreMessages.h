#pragma once

#include "store/StoreStatus.h"

#include <QString>

namespace kv {

// A failure message of our own with the store's reason on a second line.
QString WithReason(const QString& message, const StoreStatus& status);

// The message for what the store met: busy, not open, the user gone, the record changed;
// for a plain failure the given message. The reason follows on a second line.
QString FailureText(const StoreStatus& status, const QString& failedMessage);

} // namespace kv
