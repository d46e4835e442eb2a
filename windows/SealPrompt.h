#pragma once

#include "store/engine/StoreStatus.h"

#include <QString>

namespace kv {

class UserRecords;

// The right-click menu item that seals the logged-in user's records, or gives them back
// plain once sealed: its text for the user as they are now.
QString SealingItemText(const UserRecords& records);

// Runs the item: asks for the login password again, saying plainly what it means, then
// seals or unseals and says how it went. Returns Ok when it was done or cancelled; a
// UserGone failure is left to the caller (the window goes back to the login), every
// other failure has been shown.
StoreStatus RunSealingItem(UserRecords& records);

} // namespace kv
