#pragma once

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <utility>

namespace kv {

// Why a store operation did not do what was asked. The reason is the engine's own
// message where there is one, so the person can be told what went wrong.
struct StoreStatus
{
    enum class Kind
    {
        Ok,
        NotOpen,       // no connection, and opening one again failed
        Busy,          // another program holds the store's lock
        Failed,        // the engine refused or the statement ran out of time
        Changed,       // the record shown is gone or differs from what the store holds
        UserGone,      // the logged-in user is no longer the same row with that password
        NoId,          // no unused ID could be chosen for a new record
        TypeMismatch,  // a value that must be text is not
        Unstorable,    // a text to be stored holds a character the store cannot keep
        WrongPassword, // the login password typed is not the user's
        Unopened,      // a sealed value does not open: moved from elsewhere, or damaged
        NoKey,         // the sealing could not run (no memory for the key derivation)
        KeyRefused,    // a sealed user's key text asks for more than the ceiling allows
        Incomplete,    // a record lacks a field every record needs
    };
    // What the engine met, where one of these fits; the windows say each in one sentence
    // of their own and show the engine's words only when none fits.
    enum class Cause
    {
        None,
        Busy,        // another program holds the store's lock
        Missing,     // the store file is not there
        NotAStore,   // the file is not a store, or not one this key opens
        DiskFull,    // the disk is full
        ReadOnly,    // the store cannot be written
        NoSuchTable, // a table the operation needs is not in the store
        TimedOut,    // the statement ran out of time
        Damaged,     // the store file is damaged
        Syncing,     // a sync engine replaced the store file and the new one is not whole
                     // yet, or replaced it while a change was saved (the change is lost)
    };
    Kind kind = Kind::Ok;
    QString reason;
    Cause cause = Cause::None;

    bool ok() const { return kind == Kind::Ok; }
    static StoreStatus Success() { return {}; }
    static StoreStatus Failure(Kind kind, QString reason, Cause cause = Cause::None)
    {
        return {kind, std::move(reason), cause};
    }
};

// Unstorable when one of the texts holds a NUL character: a statement ends at the first
// NUL, so such a text could never be stored as typed, now or later.
StoreStatus CheckStorable(const QStringList& texts);

// A value, or the status that says why there is none.
template <typename T> struct StoreOutcome
{
    std::optional<T> value;
    StoreStatus status;

    StoreOutcome(T v) : value(std::move(v)) {}
    StoreOutcome(StoreStatus s) : status(std::move(s)) {}
    bool ok() const { return status.ok() && value.has_value(); }
    const T& operator*() const { return *value; }
    const T* operator->() const { return &*value; }
};

} // namespace kv
