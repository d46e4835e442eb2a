#pragma once

// SQLCipher's C API, with its codec calls (sqlite3_key) declared. Every source of the store
// includes the engine's header through this one: in a batch of sources compiled together,
// the first include decides what the header declares.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>
