/*
 * Builds the record-details dialog from a RecordExtras, keeps its widgets in step while it is
 * open, and turns them back into a RecordExtras when 保存 is pressed. The constructor makes every
 * widget, fills the custom-field and history tables, and wires the buttons. It then applies the
 * masks and starts a one-second timer for the code. ApplyMasks is the one place that sets echo
 * modes and the history password text, so it runs again on every change of a secret tick, of
 * 详细信息_显示机密复选框 or of the custom rows. Closing goes through the Save and PutBack callbacks: the
 * dialog accepts only when one of them returns true.
 */
#include "DetailsDialog.h"

#include "store/OneTimeCode.h"

#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kv {
namespace {

// Column indexes of the custom-field table, used for cellWidget lookups and header sizing; their
// order must match the header labels set in the constructor.
enum CustomColumn
{
    kName,
    kValue,
    kSecret,
};

// Sets the object name and returns the same pointer, so a widget can be made and named in one
// expression.
template <class T> T* Named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromUtf8(name));
    return widget;
}

// Buttons here are not auto-default, so Enter typed in a box goes to the default 保存 button rather
// than to whichever button last had focus.
QPushButton* Button(QWidget* parent, const char* name, const QString& text)
{
    auto* button = Named(new QPushButton(text, parent), name);
    button->setAutoDefault(false);
    return button;
}

} // namespace

DetailsDialog::DetailsDialog(QWidget* parent, const QString& title, const RecordExtras& extras,
                             Save save, PutBack putBack)
    : QDialog(parent), save_(std::move(save)), putBack_(std::move(putBack)),
      history_(extras.history)
{
    setObjectName(QStringLiteral("详细信息"));
    setWindowTitle(title);
    // The dialog is deleted when it closes, so a caller's pointer to it does not outlive that.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(420, 560);

    详细信息_网址编辑框 = Named(new QLineEdit(extras.address, this), "详细信息_网址编辑框");
    详细信息_验证码编辑框 = Named(new QLineEdit(extras.oneTimeCode, this), "详细信息_验证码编辑框");
    详细信息_验证码编辑框->setPlaceholderText(QStringLiteral("otpauth:// 或密钥"));
    详细信息_验证码标签 = Named(new QLabel(this), "详细信息_验证码标签");
    详细信息_验证码标签->setTextInteractionFlags(Qt::TextSelectableByMouse);
    详细信息_标签编辑框 =
        Named(new QLineEdit(extras.tags.join(QStringLiteral(", ")), this), "详细信息_标签编辑框");
    详细信息_标签编辑框->setPlaceholderText(QStringLiteral("用逗号分隔"));

    详细信息_自定义表格 = Named(new QTableWidget(0, 3, this), "详细信息_自定义表格");
    详细信息_自定义表格->setHorizontalHeaderLabels(
        {QStringLiteral("名称"), QStringLiteral("值"), QStringLiteral("机密")});
    详细信息_自定义表格->verticalHeader()->hide();
    详细信息_自定义表格->setSelectionBehavior(QAbstractItemView::SelectRows);
    详细信息_自定义表格->setSelectionMode(QAbstractItemView::SingleSelection);
    QHeaderView* header = 详细信息_自定义表格->horizontalHeader();
    header->setSectionResizeMode(kValue, QHeaderView::Stretch);
    header->setSectionResizeMode(kSecret, QHeaderView::ResizeToContents);
    // Custom rows are added before 详细信息_显示机密复选框 and 详细信息_历史表格 exist; ApplyMasks, which runs for
    // each row, checks those two for null for this reason.
    for (const CustomField& field : extras.custom)
        AddCustomRow(field);

    详细信息_添加字段按钮 = Button(this, "详细信息_添加字段按钮", QStringLiteral("添加字段"));
    详细信息_删除字段按钮 = Button(this, "详细信息_删除字段按钮", QStringLiteral("删除字段"));
    详细信息_显示机密复选框 =
        Named(new QCheckBox(QStringLiteral("显示机密内容"), this), "详细信息_显示机密复选框");
    详细信息_历史表格 = Named(new QTableWidget(0, 4, this), "详细信息_历史表格");
    详细信息_历史表格->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("用户名"),
                                                  QStringLiteral("口令"), QStringLiteral("备注")});
    详细信息_历史表格->verticalHeader()->hide();
    详细信息_历史表格->setEditTriggers(QAbstractItemView::NoEditTriggers);
    详细信息_历史表格->setSelectionBehavior(QAbstractItemView::SelectRows);
    详细信息_历史表格->setSelectionMode(QAbstractItemView::SingleSelection);
    详细信息_历史表格->horizontalHeader()->setStretchLastSection(true);
    详细信息_恢复版本按钮 = Button(this, "详细信息_恢复版本按钮", QStringLiteral("恢复此版本"));
    // Off until a history row is picked; the selection handler below turns it on only when a
    // PutBack was given.
    详细信息_恢复版本按钮->setEnabled(false);
    详细信息_保存按钮 = Button(this, "详细信息_保存按钮", QStringLiteral("保存"));
    详细信息_保存按钮->setDefault(true);
    详细信息_取消按钮 = Button(this, "详细信息_取消按钮", QStringLiteral("取消"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("网址"), 详细信息_网址编辑框);
    form->addRow(QStringLiteral("验证码"), 详细信息_验证码编辑框);
    form->addRow(QString(), 详细信息_验证码标签);
    form->addRow(QStringLiteral("标签"), 详细信息_标签编辑框);
    auto* fieldButtons = new QHBoxLayout;
    fieldButtons->addWidget(详细信息_添加字段按钮);
    fieldButtons->addWidget(详细信息_删除字段按钮);
    fieldButtons->addStretch();
    fieldButtons->addWidget(详细信息_显示机密复选框);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(详细信息_保存按钮);
    buttons->addWidget(详细信息_取消按钮);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("自定义字段"), this));
    layout->addWidget(详细信息_自定义表格);
    layout->addLayout(fieldButtons);
    layout->addWidget(new QLabel(history_.isEmpty() ? QStringLiteral("早先的版本：无")
                                                    : QStringLiteral("早先的版本"),
                                 this));
    layout->addWidget(详细信息_历史表格);
    auto* historyButtons = new QHBoxLayout;
    historyButtons->addStretch();
    historyButtons->addWidget(详细信息_恢复版本按钮);
    layout->addLayout(historyButtons);
    layout->addLayout(buttons);
    // Writes the earlier passwords in clear; the ApplyMasks call at the end of the constructor
    // replaces them with dots, so that call must stay after this one.
    FillHistory(history_);

    // The new row is the last one; focusing its name box also passes through eventFilter, which
    // keeps that row selected.
    connect(详细信息_添加字段按钮, &QPushButton::clicked, this, [this] {
        AddCustomRow({});
        const int row = 详细信息_自定义表格->rowCount() - 1;
        详细信息_自定义表格->selectRow(row);
        详细信息_自定义表格->cellWidget(row, kName)->setFocus(Qt::OtherFocusReason);
    });
    connect(详细信息_删除字段按钮, &QPushButton::clicked, this, [this] {
        // currentRow is -1 when no row is current, and then nothing is removed.
        const int row = 详细信息_自定义表格->currentRow();
        if (row >= 0)
            详细信息_自定义表格->removeRow(row);
    });
    connect(详细信息_显示机密复选框, &QCheckBox::toggled, this, [this] { ApplyMasks(); });
    connect(详细信息_验证码编辑框, &QLineEdit::textChanged, this, [this] { ShowCode(); });
    // When save_ returns false the dialog stays open with everything still typed, so the user can
    // try again.
    connect(详细信息_保存按钮, &QPushButton::clicked, this, [this] {
        if (save_(Typed()))
            accept();
    });
    connect(详细信息_取消按钮, &QPushButton::clicked, this, &QDialog::reject);
    connect(详细信息_历史表格, &QTableWidget::itemSelectionChanged, this, [this] {
        详细信息_恢复版本按钮->setEnabled(putBack_ &&
                                          !详细信息_历史表格->selectedItems().isEmpty());
    });
    connect(详细信息_恢复版本按钮, &QPushButton::clicked, this, [this] {
        // With three versions, row 0 (the latest) maps to index 2, and row 2 maps to index 0.
        const int row = 详细信息_历史表格->currentRow();
        // Shown latest first; kept oldest first.
        if (row >= 0 && putBack_ && putBack_(history_.size() - 1 - row))
            accept();
    });

    ApplyMasks();
    ShowCode();
    // The code label is refreshed every second so its seconds-left count runs down; the timer is a
    // member and stops with the dialog.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, [this] { ShowCode(); });
    tick_.start();
}

void DetailsDialog::AddCustomRow(const CustomField& field)
{
    // Each cell holds a widget rather than an item, so Typed and ApplyMasks read the table back by
    // casting cellWidget by column; the boxes are made without a parent, and the table takes them
    // over.
    QTableWidget* table = 详细信息_自定义表格;
    const int row = table->rowCount();
    table->insertRow(row);
    auto* name = Named(new QLineEdit(field.name), "详细信息_字段名编辑框");
    auto* value = Named(new QLineEdit(field.value), "详细信息_字段值编辑框");
    auto* secret = Named(new QCheckBox, "详细信息_机密复选框");
    secret->setChecked(field.secret);
    for (QLineEdit* box : {name, value})
        box->setFrame(false);
    table->setCellWidget(row, kName, name);
    table->setCellWidget(row, kValue, value);
    table->setCellWidget(row, kSecret, secret);
    // Picking a box picks its row, which 删除字段 takes.
    for (QWidget* cell :
         {static_cast<QWidget*>(name), static_cast<QWidget*>(value), static_cast<QWidget*>(secret)})
        cell->installEventFilter(this);
    // Ticking a row's secret box re-masks at once; the call below masks the new row itself.
    connect(secret, &QCheckBox::toggled, this, [this] { ApplyMasks(); });
    ApplyMasks();
}

// Row r shows history[size-1-r], so the newest version is on top; column 0 is the time and columns
// 1 to 3 are the version's first three texts, with value() leaving a cell empty where texts is
// shorter.
void DetailsDialog::FillHistory(const QList<RecordVersion>& history)
{
    QTableWidget* table = 详细信息_历史表格;
    table->setRowCount(int(history.size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        const RecordVersion& version = history[history.size() - 1 - row];
        // A time of zero or less counts as unknown and shows 不详; otherwise the seconds are shown
        // in local time, to the minute.
        const QString when = version.when > 0 ? QDateTime::fromSecsSinceEpoch(version.when)
                                                    .toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                              : QStringLiteral("不详");
        table->setItem(row, 0, new QTableWidgetItem(when));
        for (int f = 0; f < 3; ++f)
            table->setItem(row, f + 1, new QTableWidgetItem(version.texts.value(f)));
    }
    table->resizeColumnsToContents();
}

// Any cell widget that gains focus selects its row, so 删除字段 removes the row being edited; the
// event is passed on and never consumed.
bool DetailsDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        QTableWidget* table = 详细信息_自定义表格;
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = kName; column <= kSecret; ++column)
                if (table->cellWidget(row, column) == watched)
                    table->selectRow(row);
    }
    return QDialog::eventFilter(watched, event);
}

void DetailsDialog::ApplyMasks()
{
    // Echo mode is Password only for a secret while the show box is unticked; the null checks
    // cover calls made while the constructor is still building the widgets.
    const bool shown = 详细信息_显示机密复选框 && 详细信息_显示机密复选框->isChecked();
    const auto mode = [shown](bool secret) {
        return secret && !shown ? QLineEdit::Password : QLineEdit::Normal;
    };
    // The code's URI holds its secret; an earlier version's password is masked likewise.
    详细信息_验证码编辑框->setEchoMode(mode(true));
    for (int row = 0; 详细信息_历史表格 && row < 详细信息_历史表格->rowCount(); ++row) {
        // Column 2 holds texts[1], the version's password, written either in clear or as a fixed
        // run of dots so that its length does not show.
        const RecordVersion& version = history_[history_.size() - 1 - row];
        详细信息_历史表格->item(row, 2)->setText(shown ? version.texts.value(1)
                                                       : QStringLiteral("●●●●●●"));
    }
    QTableWidget* table = 详细信息_自定义表格;
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto* secret = static_cast<QCheckBox*>(table->cellWidget(row, kSecret));
        static_cast<QLineEdit*>(table->cellWidget(row, kValue))
            ->setEchoMode(mode(secret->isChecked()));
    }
}

void DetailsDialog::ShowCode()
{
    // Runs on every edit and every tick, computing the code for the current second; an empty kept
    // URI shows 无, and a URI that CodeAt cannot handle shows the unsupported note.
    const QString uri = otp::KeptUri(详细信息_验证码编辑框->text());
    if (uri.isEmpty()) {
        详细信息_验证码标签->setText(QStringLiteral("无"));
        return;
    }
    const std::optional<otp::Code> code = otp::CodeAt(uri, QDateTime::currentSecsSinceEpoch());
    详细信息_验证码标签->setText(
        code ? QStringLiteral("%1（还剩 %2 秒）").arg(code->digits).arg(code->secondsLeft)
             : QStringLiteral("无验证码（不支持这种类型）"));
}

RecordExtras DetailsDialog::Typed() const
{
    RecordExtras typed;
    typed.address = 详细信息_网址编辑框->text().trimmed();
    typed.oneTimeCode = otp::KeptUri(详细信息_验证码编辑框->text());
    typed.tags = SplitTags(详细信息_标签编辑框->text());
    const QTableWidget* table = 详细信息_自定义表格;
    for (int row = 0; row < table->rowCount(); ++row) {
        CustomField field;
        field.name = static_cast<QLineEdit*>(table->cellWidget(row, kName))->text();
        field.value = static_cast<QLineEdit*>(table->cellWidget(row, kValue))->text();
        field.secret = static_cast<QCheckBox*>(table->cellWidget(row, kSecret))->isChecked();
        // A row is dropped only when both its name and its value are empty, even if it is marked
        // secret; a row with only a name or only a value is kept.
        if (!field.name.isEmpty() || !field.value.isEmpty())
            typed.custom << field;
    }
    return typed;
}

} // namespace kv
