#include "MainWindow.h"

// The main window's further fields of a record: the details dialog, the one-time code
// copied, the web address opened, and what find matches beyond the list's columns.

#include "DetailsDialog.h"
#include "StoreMessages.h"
#include "app/CountdownNote.h"
#include "app/Dialogs.h"
#include "app/FindBox.h"
#include "app/ListView.h"
#include "app/SecretClipboard.h"
#include "store/OneTimeCode.h"
#include "store/Session.h"
#include "store/WebAddress.h"

#include <QDateTime>
#include <QDesktopServices>

namespace kv {

std::optional<std::pair<Record, RecordExtras>>
MainWindow::SelectedExtras(const QString& failedMessage)
{
    const int selected = 主界面_超级列表框->CurrentSelection();
    if (selected == -1 || !主界面_超级列表框->isEnabled() || !records_)
        return std::nullopt;
    Record seen = RecordAt(selected);
    const StoreOutcome<RecordExtras> extras = records_->Extras(seen);
    if (extras.ok())
        return std::pair{std::move(seen), *extras};
    if (extras.status.kind == StoreStatus::Kind::Changed) {
        // The record shown is gone or differs: show what is there now.
        ShowMessage(FailureText(extras.status, QString()));
        Refill();
    } else {
        ReportFailure(extras.status, failedMessage);
    }
    return std::nullopt;
}

void MainWindow::OpenDetails()
{
    const auto selected = SelectedExtras(QStringLiteral("无法读取详细信息"));
    if (!selected)
        return;
    const Record seen = selected->first;
    // The dialog edits the fields; the record's earlier versions stay as they are.
    details_ = new DetailsDialog(
        this, QStringLiteral("详细信息 - ") + seen.user, selected->second,
        [this, seen, history = selected->second.history](RecordExtras typed) {
            typed.history = history;
            return SaveExtras(seen, typed);
        },
        [this, seen](qsizetype version) { return PutBackVersion(seen, version); });
    details_->open();
}

bool MainWindow::PutBackVersion(const Record& seen, qsizetype version)
{
    const StoreStatus putBack = records_->PutBack(seen, version);
    if (putBack.ok() || putBack.kind == StoreStatus::Kind::Changed) {
        if (!putBack.ok())
            ShowMessage(FailureText(putBack, QString()));
        // The list shows the record as it is now, still picked.
        const int at = 主界面_超级列表框->CurrentSelection();
        Refill();
        if (at >= 0 && at < 主界面_超级列表框->RowCount() &&
            主界面_超级列表框->CellText(at, 0) == seen.id)
            主界面_超级列表框->SetCurrentSelection(at);
        return true;
    }
    return !ReportFailure(putBack, QStringLiteral("恢复失败，记录没有改变"));
}

bool MainWindow::SaveExtras(const Record& seen, const RecordExtras& extras)
{
    const StoreStatus saved = records_->SetExtras(seen, extras);
    if (saved.ok()) {
        ForgetFindTexts();
        return true;
    }
    if (saved.kind == StoreStatus::Kind::Changed) {
        // As the change panel does: nothing was written; the list shows what is there now.
        ShowMessage(FailureText(saved, QString()));
        Refill();
        return true;
    }
    // The dialog stays open with everything typed, unless the window is going back.
    return !ReportFailure(saved, QStringLiteral("保存失败，详细信息没有保存"));
}

void MainWindow::CopySelectedCode()
{
    const auto selected = SelectedExtras(QStringLiteral("无法读取验证码"));
    if (!selected)
        return;
    const QString& uri = selected->second.oneTimeCode;
    if (uri.isEmpty()) {
        ShowMessage(QStringLiteral("这个记录没有验证码"));
        return;
    }
    const std::optional<otp::Code> code = otp::CodeAt(uri, QDateTime::currentSecsSinceEpoch());
    if (!code) {
        ShowMessage(QStringLiteral("这个记录的验证码无法生成（不支持这种类型）"));
        return;
    }
    SecretClipboard::Instance().Copy(code->digits);
    主界面_复制提示标签->Start(QStringLiteral("验证码已复制，%1 秒后失效"), code->secondsLeft);
}

void MainWindow::OpenSelectedAddress()
{
    const auto selected = SelectedExtras(QStringLiteral("无法读取网址"));
    if (!selected)
        return;
    const OpenableAddress address = AddressToOpen(selected->second.address);
    switch (address.verdict) {
    case OpenableAddress::Verdict::Empty:
        ShowMessage(QStringLiteral("这个记录没有网址"));
        return;
    case OpenableAddress::Verdict::Refused:
        ShowMessage(QStringLiteral("只能打开 http 或 https 网址"));
        return;
    case OpenableAddress::Verdict::Open:
        if (!QDesktopServices::openUrl(address.url))
            ShowMessage(QStringLiteral("无法打开网址"));
        return;
    }
}

QString MainWindow::FindTextOf(int row)
{
    if (!findTexts_) {
        // A store that keeps no further fields (another program's table of that name), or
        // fields that cannot be read, leave find to the list's columns.
        findTexts_.emplace();
        const StoreOutcome<QHash<QString, RecordExtras>> all =
            records_ ? records_->AllExtras() : Session::Ended();
        if (all.ok())
            for (auto kept = all->cbegin(); kept != all->cend(); ++kept) {
                QStringList texts = kept->tags;
                texts.prepend(AddressHost(kept->address));
                findTexts_->insert(kept.key(), texts.join(u'\x01'));
            }
    }
    return findTexts_->value(主界面_超级列表框->CellText(row, 0));
}

void MainWindow::WipeFindTexts()
{
    // Hosts and tags are a sealed user's opened texts: wiped, not just freed.
    if (findTexts_)
        for (QString& texts : *findTexts_)
            Wipe(texts);
    findTexts_.reset();
}

void MainWindow::ForgetFindTexts()
{
    WipeFindTexts();
    主界面_查找编辑框->Filter()->Refresh();
}

} // namespace kv
