#include "FindBox.h"

#include "Keys.h"
#include "ListView.h"
#include "PinyinKeys.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>

namespace kv {

RowFilter::RowFilter(QObject* parent, const QList<int>& columns)
    : QSortFilterProxyModel(parent), columns_(columns)
{
}

void RowFilter::SetNeedle(const QString& needle)
{
    if (needle == needle_)
        return;
    needle_ = needle;
    pinyinNeedle_ = IsPinyinNeedle(needle) ? needle.toLower().toStdString() : std::string();
    // One new layout instead of rows removed and inserted range by range: with many
    // scattered rows coming and going that is the difference between milliseconds and
    // seconds.
    invalidate();
}

bool RowFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (needle_.isEmpty())
        return true;
    const QAbstractItemModel* source = sourceModel();
    for (int column : columns_) {
        const QString text = source->index(sourceRow, column, sourceParent).data().toString();
        if (text.contains(needle_, Qt::CaseInsensitive))
            return true;
    }
    if (more_ && more_(sourceRow).contains(needle_, Qt::CaseInsensitive))
        return true;
    return !pinyinNeedle_.empty() && KeysOf(sourceRow).Matches(pinyinNeedle_);
}

const PinyinText& RowFilter::KeysOf(int sourceRow) const
{
    const std::size_t row = std::size_t(sourceRow);
    if (keys_.size() <= row) {
        keys_.resize(std::size_t(sourceModel()->rowCount()));
        keyed_.resize(keys_.size());
    }
    if (!keyed_[row]) {
        keyed_[row] = true;
        PinyinText keys;
        for (int column : columns_)
            keys.Append(PinyinText::Of(sourceModel()->index(sourceRow, column).data().toString()));
        if (more_)
            keys.Append(PinyinText::Of(more_(sourceRow)));
        keys_[row] = std::move(keys);
    }
    return keys_[row];
}

void RowFilter::Refresh()
{
    ForgetKeys();
    invalidate();
}

void RowFilter::ForgetKeys() const
{
    keys_ = {};
    keyed_ = {};
}

void RowFilter::setSourceModel(QAbstractItemModel* model)
{
    for (const QMetaObject::Connection& connection : watching_)
        disconnect(connection);
    watching_.clear();
    ForgetKeys();
    QSortFilterProxyModel::setSourceModel(model);
    if (!model)
        return;
    const auto forget = [this] { ForgetKeys(); };
    watching_ << connect(model, &QAbstractItemModel::modelReset, this, forget)
              << connect(model, &QAbstractItemModel::rowsInserted, this, forget)
              << connect(model, &QAbstractItemModel::rowsRemoved, this, forget)
              << connect(model, &QAbstractItemModel::rowsMoved, this, forget)
              << connect(model, &QAbstractItemModel::layoutChanged, this, forget)
              << connect(model, &QAbstractItemModel::dataChanged, this,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             for (int column : columns_)
                                 if (column >= from.column() && column <= to.column())
                                     return ForgetKeys();
                         });
}

namespace {

// Shows the model in the list; the columns keep their widths and resize modes and the
// picked record stays picked when shown, none of which a new model would keep.
void ShowModel(ListView* list, QAbstractItemModel* model)
{
    if (list->model() == model)
        return;
    QHeaderView* header = list->header();
    const int columns = header->count();
    QList<int> widths;
    QList<QHeaderView::ResizeMode> modes;
    for (int column = 0; column < columns; ++column) {
        widths << header->sectionSize(column);
        modes << header->sectionResizeMode(column);
    }
    const int selected = list->CurrentSelection();
    QItemSelectionModel* old = list->selectionModel();
    list->setModel(model);
    delete old;
    for (int column = 0; column < columns && column < header->count(); ++column) {
        header->setSectionResizeMode(column, modes.at(column));
        header->resizeSection(column, widths.at(column));
    }
    list->SetCurrentSelection(selected);
}

} // namespace

FindBox::FindBox(ListView* list, const char* name, const QList<int>& columns)
    : QLineEdit(list->parentWidget()), list_(list), filter_(new RowFilter(this, columns))
{
    setObjectName(QString::fromUtf8(name));
    const QRect under = list->geometry();
    setGeometry(under.left(), under.bottom() + 1 - 24, under.width(), 24);
    setPlaceholderText(QStringLiteral("查找用户名或备注"));
    LetControlTakeEscape(this);
    LetControlTakeEscapeFirst(this);
    hide();
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { Narrow(text); });
}

void FindBox::OpenOrFocus()
{
    if (!isVisible()) {
        // The clear button's icon loads Qt's image readers; a login that never opens the
        // box does not pay for them.
        setClearButtonEnabled(true);
        // Ready by the time a Latin letter is typed.
        PreparePinyin();
        Attach();
        show();
    }
    setFocus(Qt::ShortcutFocusReason);
    selectAll();
}

void FindBox::CloseAndShowAll()
{
    hide();
    clear();
    Detach();
    list_->setFocus(Qt::OtherFocusReason);
}

void FindBox::Attach()
{
    if (list_->model() == filter_)
        return;
    filter_->setSourceModel(list_->SourceModel());
    ShowModel(list_, filter_);
    if (list_->CurrentSelection() == -1)
        list_->SelectFirstShownRow();
}

void FindBox::Detach()
{
    if (list_->model() != filter_)
        return;
    ShowModel(list_, list_->SourceModel());
    // Away from the list the filter would still follow every row put into it.
    filter_->setSourceModel(nullptr);
}

FindBox::FillPause::FillPause(FindBox& box)
    : box_(box), attached_(box.list_->model() == box.filter_)
{
    box_.Detach();
}

FindBox::FillPause::~FillPause()
{
    if (attached_)
        box_.Attach();
}

void FindBox::Narrow(const QString& text)
{
    filter_->SetNeedle(text);
    // The rows the user acts on are the ones shown: keep one of them picked.
    if (list_->CurrentSelection() == -1)
        list_->SelectFirstShownRow();
}

bool FindBox::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) && !hasSelectedText())
            return true; // not accepted: the window's Ctrl+C copies the record's password
    }
    return QLineEdit::event(event);
}

void FindBox::keyPressEvent(QKeyEvent* event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Escape) {
        CloseAndShowAll();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        QApplication::sendEvent(list_, event);
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

} // namespace kv
