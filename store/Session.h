#pragma once

#include "store/LoginIdentity.h"
#include "store/SecretKey.h"
#include "store/engine/StoreStatus.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kv {

// One login: who logged in and, for a sealed user, the data key that opens the records.
// The record classes act through it. When it ends (the way back to the login, closing,
// the user gone) the key is wiped, whoever holds decrypted text is asked to wipe it, and
// from then on nothing acts through it again.
class Session
{
public:
    // A plain user: the identity holds the password as typed (and as stored).
    explicit Session(LoginIdentity user);
    // A sealed user: the identity holds the stored key text in place of the password.
    Session(LoginIdentity user, SecretKey dataKey);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static std::shared_ptr<Session> Start(LoginIdentity user, SecretKey dataKey = {});

    const LoginIdentity& User() const { return user_; }
    bool Active() const { return active_; }
    bool Sealed() const { return !key_.IsEmpty(); }
    // The data key of a sealed user while the session lasts; null otherwise.
    const SecretKey* DataKey() const { return Sealed() ? &key_ : nullptr; }

    // Work that wipes decrypted text held elsewhere (the list, a panel), run once when the
    // session ends. Runs at once when it has already ended.
    void OnEnd(std::function<void()> wipe);
    // Wipes the key and everything registered; idempotent.
    void End();
    // What an action through an ended session meets (UserGone, nothing reached the store).
    static StoreStatus Ended();

    // A sealed user's blocks of records as read while the login derived the key, with the
    // list kept with the key as it stood then (see SealedBlocks.h): the first walk takes
    // them once, when the list still reads the same (nothing has changed since).
    struct ReadAhead
    {
        QByteArray list;
        QList<std::pair<qint64, QByteArray>> blocks;
    };
    void KeepReadAhead(ReadAhead readAhead) { readAhead_ = std::move(readAhead); }
    std::optional<ReadAhead> TakeReadAhead() { return std::exchange(readAhead_, std::nullopt); }

    // After sealing: the row now holds the key text, and the key opens the records.
    void BecomeSealed(QString keyText, SecretKey dataKey);
    // After unsealing: the row holds the password as typed again.
    void BecomePlain(QString password);

private:
    LoginIdentity user_;
    SecretKey key_;
    bool active_ = true;
    std::optional<ReadAhead> readAhead_;
    std::vector<std::function<void()>> onEnd_;
};

} // namespace kv
