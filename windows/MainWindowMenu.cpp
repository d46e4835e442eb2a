#include "MainWindow.h"

// The main window's right-click menu over the list, the keys of the best-known password
// keepers, and the items that lead out of the list: import, export, the health check and
// sealing.

#include "HealthCheckDialog.h"
#include "ImportExport.h"
#include "MergeCopy.h"
#include "SealPrompt.h"
#include "app/ContextMenu.h"
#include "app/FindBox.h"
#include "app/ListView.h"
#include "store/PasswordHealth.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QShortcut>

namespace kv {

void MainWindow::MakeMenuAndKeys()
{
    // The right-click menu of the list: its items do what they say.
    主界面右击 = new QMenu(this);
    主界面右击->setObjectName(QStringLiteral("主界面右击"));
    主界面右击->addAction(QStringLiteral("添加"), this, [this] { OpenAddPanel(); });
    主界面右击->addAction(QStringLiteral("修改"), this, [this] { OpenChangePanel(); });
    主界面右击->addAction(QStringLiteral("删除"), this, [this] { DeleteSelectedRecord(); });
    主界面右击->addSeparator();
    详细信息 = 主界面右击->addAction(QStringLiteral("详细信息…"), this, [this] { OpenDetails(); });
    复制用户名 =
        主界面右击->addAction(QStringLiteral("复制用户名"), this, [this] { CopySelectedUser(); });
    复制口令 =
        主界面右击->addAction(QStringLiteral("复制口令"), this, [this] { CopySelectedPassword(); });
    复制验证码 =
        主界面右击->addAction(QStringLiteral("复制验证码"), this, [this] { CopySelectedCode(); });
    打开网址 =
        主界面右击->addAction(QStringLiteral("打开网址"), this, [this] { OpenSelectedAddress(); });
    主界面右击->addSeparator();
    主界面右击->addAction(QStringLiteral("导入…"), this, [this] { ImportRecords(); });
    主界面右击->addAction(QStringLiteral("导出…"), this, [this] { ExportRecords(); });
    主界面右击->addAction(QStringLiteral("合并…"), this, [this] { MergeRecords(); });
    主界面右击->addSeparator();
    隐藏口令 = 主界面右击->addAction(QStringLiteral("隐藏口令"));
    隐藏口令->setCheckable(true);
    connect(隐藏口令, &QAction::toggled, this, [this](bool hidden) {
        for (std::size_t f = 0; f < kRecordFieldCount; ++f)
            if (kRecordFields[f].secret)
                主界面_超级列表框->SetColumnMasked(ListColumn(f), hidden);
    });
    // The person's choice (the menu item, Ctrl+H) is kept with their records.
    connect(隐藏口令, &QAction::triggered, this,
            [this](bool hidden) { KeepPasswordsHidden(hidden); });
    口令体检 =
        主界面右击->addAction(QStringLiteral("口令体检…"), this, [this] { OpenHealthCheck(); });
    主界面右击->addSeparator();
    加密我的记录 =
        主界面右击->addAction(QStringLiteral("加密我的记录…"), this, [this] { ToggleSealing(); });
    // The items of their own carry their names, as every control does.
    复制用户名->setObjectName(QStringLiteral("复制用户名"));
    复制口令->setObjectName(QStringLiteral("复制口令"));
    详细信息->setObjectName(QStringLiteral("详细信息"));
    复制验证码->setObjectName(QStringLiteral("复制验证码"));
    打开网址->setObjectName(QStringLiteral("打开网址"));
    隐藏口令->setObjectName(QStringLiteral("隐藏口令"));
    口令体检->setObjectName(QStringLiteral("口令体检"));
    加密我的记录->setObjectName(QStringLiteral("加密我的记录"));
    connect(主界面右击, &QMenu::aboutToShow, this, [this] {
        const bool selected = 主界面_超级列表框->CurrentSelection() != -1;
        复制用户名->setEnabled(selected);
        复制口令->setEnabled(selected);
        for (QAction* item : {详细信息, 复制验证码, 打开网址})
            item->setEnabled(selected);
        加密我的记录->setText(SealingItemText(*records_));
    });
    PopUpOnRightClick(主界面_超级列表框, 主界面右击);

    // The keys of the best-known password keepers.
    const auto onKey = [this](QKeyCombination key, auto run) {
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, run);
    };
    onKey(Qt::CTRL | Qt::Key_F, [this] { OpenFind(); });
    // The items show their keys in the menu; there the key works only while the menu is
    // open, and the window's own shortcut works whatever the menu's items were last set to.
    const auto itemKey = [&](QAction* item, QKeyCombination key, auto run) {
        item->setShortcut(QKeySequence(key));
        item->setShortcutContext(Qt::WidgetShortcut);
        onKey(key, run);
    };
    itemKey(复制口令, Qt::CTRL | Qt::Key_C, [this] { CopySelectedPassword(); });
    itemKey(复制用户名, Qt::CTRL | Qt::Key_B, [this] { CopySelectedUser(); });
    itemKey(隐藏口令, Qt::CTRL | Qt::Key_H, [this] { 隐藏口令->trigger(); });
    itemKey(详细信息, Qt::CTRL | Qt::Key_I, [this] { OpenDetails(); });
    itemKey(复制验证码, Qt::CTRL | Qt::Key_T, [this] { CopySelectedCode(); });
    itemKey(打开网址, Qt::CTRL | Qt::Key_U, [this] { OpenSelectedAddress(); });
    connect(主界面_超级列表框, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& row) {
                if (row.isValid())
                    CopySelectedPassword();
            });
}

void MainWindow::ToggleSealing()
{
    const StoreStatus done = RunSealingItem(*records_);
    if (done.kind == StoreStatus::Kind::UserGone)
        LeaveForLogin(done);
    else
        emit sealingChanged();
}

void MainWindow::OpenHealthCheck()
{
    if (!主界面_超级列表框->isEnabled())
        return;
    QList<Record> records;
    const int rows = 主界面_超级列表框->RowCount();
    records.reserve(rows);
    for (int row = 0; row < rows; ++row)
        records << RecordAt(row);
    if (!healthCheck_)
        healthCheck_ =
            new HealthCheckDialog(this, [this](const Record& record) { SelectRecord(record); });
    // zxcvbn takes some 25 microseconds a password: seconds for a very long list.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const HealthReport report = CheckHealth(records);
    QApplication::restoreOverrideCursor();
    healthCheck_->Show(report);
}

void MainWindow::SelectRecord(const Record& record)
{
    ListView* list = 主界面_超级列表框;
    int found = -1;
    for (int row = 0; row < list->RowCount() && found == -1; ++row) {
        if (RecordAt(row) == record)
            found = row;
    }
    if (found == -1) {
        ShowMessage(QStringLiteral("这个记录已经修改或删除"));
        return;
    }
    if (!list->isEnabled())
        return;
    // A record the find text hides is shown by showing every record again.
    list->SetCurrentSelection(found);
    if (list->CurrentSelection() != found) {
        主界面_查找编辑框->CloseAndShowAll();
        list->SetCurrentSelection(found);
    }
    list->scrollTo(list->currentIndex());
    activateWindow();
    list->setFocus(Qt::OtherFocusReason);
}

void MainWindow::ImportRecords()
{
    const auto report = [this](const StoreStatus& status, const QString& message) {
        return ReportFailure(status, message);
    };
    if (records_ && ImportRecordsFromFile(this, *records_, report))
        Refill();
}

void MainWindow::MergeRecords()
{
    const auto report = [this](const StoreStatus& status, const QString& message) {
        return ReportFailure(status, message);
    };
    if (records_ && MergeRecordsFromCopy(this, *主界面_外部数据库, *records_, report))
        Refill();
}

void MainWindow::ExportRecords()
{
    const auto report = [this](const StoreStatus& status, const QString& message) {
        return ReportFailure(status, message);
    };
    if (records_)
        ExportRecordsToFile(this, *records_, report);
}

} // namespace kv
