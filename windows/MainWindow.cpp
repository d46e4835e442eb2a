#include "MainWindow.h"

#include "MergeCopy.h"

#include "DetailsDialog.h"
#include "RecordPanel.h"
#include "StoreAccess.h"
#include "StoreMessages.h"
#include "app/Controls.h"
#include "app/CountdownNote.h"
#include "app/Dialogs.h"
#include "app/FindBox.h"
#include "app/ListDock.h"
#include "app/ListView.h"
#include "app/OverlayPanel.h"
#include "app/SecretClipboard.h"
#include "app/Toolkit.h"
#include "app/Trace.h"
#include "store/Session.h"
#include "store/engine/StoreConnection.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace kv {
namespace {

QLabel* MakeHiddenLabel(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setGeometry(geometry);
    label->hide();
    return label;
}

} // namespace

MainWindow::MainWindow(std::shared_ptr<Session> session)
    : Window(QSize(380, 250), QStringLiteral("Keyvora --by Morrowen")), session_(std::move(session))
{
    // The ID, then one column for each field of a record.
    QStringList headers{QStringLiteral("ID")};
    QList<int> widths{0};
    QList<int> tooltips; // whole texts as tooltips (the account user name and the remark)
    QList<int> searched; // what the find box searches: never a secret
    for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
        const RecordField& field = kRecordFields[f];
        headers << QString::fromUtf8(field.column);
        widths << field.listWidth;
        if (field.tooltip)
            tooltips << ListColumn(f);
        if (!field.secret)
            searched << ListColumn(f);
    }
    主界面_超级列表框 = new ListView(this, "主界面_超级列表框", QRect(8, 8, 304, 200),
                                     ListView::Sort::Descending, headers, widths);
    // The ID column stays at width 0: the user cannot drag it open, and nothing has to
    // watch it.
    主界面_超级列表框->KeepColumnCollapsed(0);
    主界面_超级列表框->SetToolTipColumns(tooltips);

    // Made before the panels, so that an open panel lies above them.
    主界面_查找编辑框 = new FindBox(主界面_超级列表框, "主界面_查找编辑框", searched);
    主界面_查找编辑框->Filter()->SetMoreText([this](int row) { return FindTextOf(row); });
    主界面_复制提示标签 = new CountdownNote(this, "主界面_复制提示标签", 22);
    // Neither hides a row: the list is made shorter while they show, the note just under
    // the list and above the find box.
    new ListDock(主界面_超级列表框, {主界面_查找编辑框, 主界面_复制提示标签});

    主界面_添加按钮 =
        MakeButton(this, "主界面_添加按钮", QRect(317, 25, 50, 35), QStringLiteral("添加"));
    主界面_删除按钮 =
        MakeButton(this, "主界面_删除按钮", QRect(317, 70, 50, 35), QStringLiteral("删除"));
    主界面_全部删除按钮 = MakeButton(this, "主界面_全部删除按钮", QRect(317, 115, 50, 35),
                                     QStringLiteral("全部\n删除"));
    主界面_返回按钮 =
        MakeButton(this, "主界面_返回按钮", QRect(317, 161, 50, 35), QStringLiteral("返回"));

    addPanel_ = RecordPanel::Make(this, {"主界面_添加图片框", "透明标签4", QStringLiteral("请输入"),
                                         "添加", "主界面_添加用户按钮", QStringLiteral("添加"),
                                         "主界面_添加用户退出"});
    changePanel_ = RecordPanel::Make(this, {"主界面_修改图片框", "主界面_修改标题透明标签",
                                            QStringLiteral("请修改"), "修改", "主界面_修改保存按钮",
                                            QStringLiteral("保存"), "主界面_修改退出按钮"});

    addPanel_.panel->SetMainControls(SideControls());
    changePanel_.panel->SetMainControls(SideControls());

    标签1 = MakeHiddenLabel(this, "标签1", QRect(8, 8, 0, 0));
    标签2 = MakeHiddenLabel(this, "标签2", QRect(120, 0, 0, 0));
    标签3 = MakeHiddenLabel(this, "标签3", QRect(240, 0, 0, 0));

    主界面_外部数据库 = new StoreConnection(this);
    主界面_外部数据库->setObjectName(QStringLiteral("主界面_外部数据库"));

    MakeMenuAndKeys();

    SecretClipboard& clipboard = SecretClipboard::Instance();
    connect(&clipboard, &SecretClipboard::Cleared, 主界面_复制提示标签, &QWidget::hide);

    connect(主界面_添加按钮, &QPushButton::clicked, this, [this] { OpenAddPanel(); });
    connect(addPanel_.confirm, &QPushButton::clicked, this, [this] { AddRecord(); });
    connect(addPanel_.exit, &QPushButton::clicked, this, [this] { CloseAddPanel(); });
    connect(主界面_删除按钮, &QPushButton::clicked, this, [this] { DeleteSelectedRecord(); });
    connect(主界面_全部删除按钮, &QPushButton::clicked, this, [this] { DeleteAllRecords(); });
    connect(主界面_返回按钮, &QPushButton::clicked, this, [this] { ReturnToLogin(); });
    connect(changePanel_.confirm, &QPushButton::clicked, this, [this] { SaveChangedRecord(); });
    connect(changePanel_.exit, &QPushButton::clicked, this, [this] { CloseChangePanel(); });
}

MainWindow::~MainWindow()
{
    // The login ends with its window, while everything it wipes is still whole.
    if (session_)
        session_->End();
    if (SecretClipboard* clipboard = SecretClipboard::Existing())
        clipboard->Clear();
}

QList<QWidget*> MainWindow::SideControls() const
{
    // The find box is not described: it goes last.
    return {主界面_超级列表框,   主界面_添加按钮, 主界面_删除按钮,
            主界面_全部删除按钮, 主界面_返回按钮, 主界面_查找编辑框};
}

void MainWindow::CopySelectedUser()
{
    CopySelected(&Record::user, QStringLiteral("用户名"));
}

void MainWindow::CopySelectedPassword()
{
    CopySelected(&Record::password, QStringLiteral("口令"));
}

void MainWindow::CopySelected(QString Record::*text, const QString& what)
{
    const int selected = 主界面_超级列表框->CurrentSelection();
    if (selected == -1 || !主界面_超级列表框->isEnabled())
        return;
    SecretClipboard::Instance().Copy(RecordAt(selected).*text);
    主界面_复制提示标签->Start(what + QStringLiteral("已复制，%1 秒后清除"),
                               SecretClipboard::ClearDelaySeconds());
}

void MainWindow::OpenFind()
{
    if (!主界面_超级列表框->isEnabled())
        return;
    主界面_查找编辑框->OpenOrFocus();
}

void MainWindow::OnCreated()
{
    TraceMark("main-created");
    TracePaints(主界面_超级列表框->viewport(), "list-painted");
    if (!session_)
        session_ = Session::Start(LoginIdentity{});
    标签1->setText(session_->User().name);
    records_.emplace(*主界面_外部数据库, session_);
    // When the login ends, nothing it opened stays on screen or in memory.
    QPointer<MainWindow> self(this);
    session_->OnEnd([self] {
        if (self)
            self->WipeShownTexts();
    });
    // One wait for a busy store is enough: when the open fails, say why and list nothing.
    if (!OpenStore(*主界面_外部数据库)) {
        ShowMessage(
            FailureText(主界面_外部数据库->LastStatus(), QStringLiteral("无法读取记录列表")));
        return;
    }
    TraceMark("main-store-opened");
    // Passwords hidden at the last login stay hidden, from the first row shown.
    if (const StoreOutcome<bool> hidden = records_->PasswordsHidden(); hidden.ok() && *hidden)
        隐藏口令->setChecked(true);
    TraceMark("main-choices-read");
    FillRecordList(true);
    TraceMark("main-listed");
    // Conflict copies a sync engine left beside the store: this user's records merged.
    if (主界面_超级列表框->isEnabled() && MergeConflictCopiesAtLogin(*主界面_外部数据库, *records_))
        Refill();
    TraceMark("main-copies-checked");
}

void MainWindow::KeepPasswordsHidden(bool hidden)
{
    if (!records_)
        return;
    const StoreStatus kept = records_->SetPasswordsHidden(hidden);
    if (!kept.ok())
        ReportFailure(kept, QStringLiteral("隐藏口令的选择没有保存，只在这次登录中有效"));
}

std::optional<bool> MainWindow::OnCanBeClosed()
{
    session_->End();
    ExitProgram(0);
}

void MainWindow::WipeShownTexts()
{
    // Closing a panel empties its boxes; the list's text block is zeroed as it goes.
    主界面_超级列表框->RemoveAllRows();
    changePanel_.panel->Close();
    addPanel_.panel->Close();
    主界面_查找编辑框->CloseAndShowAll();
    Wipe(changing_);
    if (details_)
        details_->reject();
    WipeFindTexts();
}

void MainWindow::FillRecordList(bool atLogin)
{
    // The rows go from the store's reading straight into the list, shown in one step
    // once all of them are read; a listing that fails shows none of them. At login, a
    // sealed user's walk also gives what the list kept with the key is held against.
    ListView* list = 主界面_超级列表框;
    // Room for as much text as the store file holds, made once: the list's blocks never
    // move while a large table is read into them (a move copies them and for a moment
    // holds both), and room no row takes is never written, so it takes no memory.
    const std::size_t fileBytes =
        std::size_t(std::clamp<qint64>(主界面_外部数据库->FileBytes(), 0, qint64(1) << 30));
    list->ReserveAppended(fileBytes / 16, fileBytes);
    StoredSums sealedSums;
    const bool check = atLogin && session_->Sealed();
    const StoreStatus listed = records_->Walk(
        [list](const RecordUtf8& record) {
            std::array<QByteArrayView, kRecordFieldCount + 1> row{record.id};
            for (std::size_t f = 0; f < kRecordFieldCount; ++f)
                row[ListColumn(f)] = record.*kRecordFields[f].utf8;
            list->AppendRow(row);
        },
        check ? &sealedSums : nullptr);
    TraceMark("main-walked");
    if (!listed.ok())
        list->DropAppendedRows();
    StopIfNotText(listed);
    if (!listed.ok()) {
        if (listed.kind == StoreStatus::Kind::UserGone)
            LeaveForLogin(listed);
        else
            ShowMessage(FailureText(listed, QStringLiteral("无法读取记录列表")));
        return;
    }
    if (check)
        TellOfOutsideChanges(sealedSums);
    list->ShowAppendedRows();
    list->SelectFirstShownRow();
}

Record MainWindow::RecordAt(int row) const
{
    const ListView* list = 主界面_超级列表框;
    Record record;
    record.id = list->CellText(row, 0);
    for (std::size_t f = 0; f < kRecordFieldCount; ++f)
        record.*kRecordFields[f].text = list->CellText(row, ListColumn(f));
    return record;
}

void MainWindow::Refill()
{
    // The find text stays; the list is narrowed again once it is filled.
    const FindBox::FillPause paused(*主界面_查找编辑框);
    WipeFindTexts();
    主界面_超级列表框->RemoveAllRows();
    FillRecordList();
}

bool MainWindow::ReportFailure(const StoreStatus& status, const QString& failedMessage)
{
    // Gone back already (locked while a question was open): nothing more to say.
    if (IsMarkedForDestruction())
        return false;
    if (status.kind == StoreStatus::Kind::UserGone) {
        LeaveForLogin(status);
        return false;
    }
    ShowMessage(FailureText(status, failedMessage));
    return true;
}

void MainWindow::LeaveForLogin(const StoreStatus& status)
{
    if (IsMarkedForDestruction())
        return;
    ShowMessage(FailureText(status, QString()));
    ReturnToLogin();
}

void MainWindow::OpenAddPanel()
{
    addPanel_.panel->Open();
}

void MainWindow::CloseAddPanel()
{
    addPanel_.panel->Close();
}

void MainWindow::AddRecord()
{
    // The ID is worked out on every press, before the boxes are looked at; the add
    // chooses it again inside its own write transaction.
    const StoreOutcome<QString> next = records_->NextId();
    if (next.ok()) {
        标签2->setText(*next);
    } else if (next.status.kind == StoreStatus::Kind::Busy ||
               next.status.kind == StoreStatus::Kind::UserGone) {
        // Said at once: the add would only wait for the same lock again.
        if (ReportFailure(next.status, QString()))
            FocusControl(addPanel_.FirstBox());
        return;
    }
    const StoreOutcome<Record> added = records_->Add(addPanel_.Typed());
    if (added.status.kind == StoreStatus::Kind::Incomplete) {
        Refuse(FailureText(added.status, QString()), {}, addPanel_.FirstBox());
        return;
    }
    if (!added.ok()) {
        // The panel stays open with everything typed, so the user can try again.
        if (ReportFailure(added.status, QStringLiteral("添加失败，记录没有保存")))
            FocusControl(addPanel_.FirstBox());
        return;
    }
    标签2->setText(added->id);
    CloseAddPanel();
    Refill();
}

void MainWindow::DeleteSelectedRecord()
{
    const int selected = 主界面_超级列表框->CurrentSelection();
    if (selected == -1) {
        ShowMessage(QStringLiteral("没有用户"));
        return;
    }
    const Record seen = RecordAt(selected);
    if (!Confirm(QStringLiteral("你确定删除？")))
        return;
    const StoreStatus deleted = records_->Delete(seen);
    if (deleted.kind == StoreStatus::Kind::UserGone) {
        LeaveForLogin(deleted);
        return;
    }
    // A busy store changed nothing and would keep the refill waiting too.
    if (deleted.kind != StoreStatus::Kind::Busy)
        Refill();
    if (!deleted.ok())
        ShowMessage(FailureText(deleted, QStringLiteral("删除失败，记录没有删除")));
}

void MainWindow::DeleteAllRecords()
{
    if (!Confirm(QStringLiteral("你确定全部删除？")))
        return;
    const StoreStatus deleted = records_->DeleteAll();
    if (deleted.ok())
        ShowMessage(QStringLiteral("全部删除成功"));
    else if (!ReportFailure(deleted, QStringLiteral("全部删除失败，记录没有删除")))
        return;
    if (deleted.kind != StoreStatus::Kind::Busy)
        Refill();
}

void MainWindow::Lock()
{
    if (IsMarkedForDestruction())
        return;
    DismissOpenDialogs();
    hide();
    ReturnToLogin();
}

void MainWindow::ReturnToLogin()
{
    if (IsMarkedForDestruction())
        return;
    if (SecretClipboard* clipboard = SecretClipboard::Existing())
        clipboard->Clear();
    session_->End();
    主界面_外部数据库->Close();
    DestroyWindowDeferred(this);
    emit leftForLogin();
}

void MainWindow::OpenChangePanel()
{
    const int selected = 主界面_超级列表框->CurrentSelection();
    if (selected == -1) {
        ShowMessage(QStringLiteral("没有用户"));
        return;
    }
    changing_ = RecordAt(selected);
    标签3->setText(changing_.id);
    changePanel_.Show(changing_);
    changePanel_.panel->Open();
}

void MainWindow::CloseChangePanel()
{
    changePanel_.panel->Close();
}

void MainWindow::SaveChangedRecord()
{
    const StoreStatus saved = records_->Change(changing_, changePanel_.Typed());
    if (saved.kind == StoreStatus::Kind::Incomplete) {
        Refuse(FailureText(saved, QString()), {}, changePanel_.FirstBox());
        return;
    }
    if (saved.kind == StoreStatus::Kind::Changed) {
        // The record shown is gone or differs: nothing was written; show what is there.
        ShowMessage(FailureText(saved, QString()));
        CloseChangePanel();
        Refill();
        return;
    }
    if (!saved.ok()) {
        if (ReportFailure(saved, QStringLiteral("修改失败，记录没有保存")))
            FocusControl(changePanel_.FirstBox());
        return;
    }
    CloseChangePanel();
    Refill();
}

} // namespace kv
