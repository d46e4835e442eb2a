#include "store/Session.h"

namespace kv {

// The session keeps the password in a buffer of its own, so that End can zero it: the
// login box that it came from may still share the typed text.
Session::Session(LoginIdentity user) : user_(std::move(user))
{
    user_.password = Unshared(user_.password);
}

Session::Session(LoginIdentity user, SecretKey dataKey)
    : user_(std::move(user)), key_(std::move(dataKey))
{
    user_.password = Unshared(user_.password);
}

Session::~Session()
{
    End();
}

std::shared_ptr<Session> Session::Start(LoginIdentity user, SecretKey dataKey)
{
    return std::make_shared<Session>(std::move(user), std::move(dataKey));
}

void Session::OnEnd(std::function<void()> wipe)
{
    if (!active_) {
        wipe();
        return;
    }
    onEnd_.push_back(std::move(wipe));
}

void Session::End()
{
    if (!active_)
        return;
    active_ = false;
    key_.Wipe();
    Wipe(user_.password);
    std::vector<std::function<void()>> wipes;
    wipes.swap(onEnd_);
    for (const std::function<void()>& wipe : wipes)
        wipe();
}

StoreStatus Session::Ended()
{
    return StoreStatus::Failure(StoreStatus::Kind::UserGone,
                                QStringLiteral("the login has ended; nothing was changed"));
}

void Session::BecomeSealed(QString keyText, SecretKey dataKey)
{
    Wipe(user_.password);
    user_.password = Unshared(keyText);
    key_ = std::move(dataKey);
}

void Session::BecomePlain(QString password)
{
    key_.Wipe();
    Wipe(user_.password);
    user_.password = Unshared(password);
}

} // namespace kv
