#include "FindBox.h"

#include "Keys.h"
#include "ListView.h"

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
    invalidateFilter();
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
    return false;
}

namespace {

// Puts the filter in front of the list's own model; the columns keep their widths and
// resize modes, which a new model would reset.
void PutInFront(ListView* list, RowFilter* filter)
{
    QHeaderView* header = list->header();
    const int columns = header->count();
    QList<int> widths;
    QList<QHeaderView::ResizeMode> modes;
    for (int column = 0; column < columns; ++column) {
        widths << header->sectionSize(column);
        modes << header->sectionResizeMode(column);
    }
    const int selected = list->CurrentSelection();
    filter->setSourceModel(list->SourceModel());
    list->setModel(filter);
    for (int column = 0; column < columns; ++column) {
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
    const int height = 24;
    setGeometry(under.left() + 2, under.bottom() - 1 - height, under.width() - 4, height);
    setPlaceholderText(QStringLiteral("查找用户名或备注"));
    setClearButtonEnabled(true);
    LetControlTakeEscape(this);
    hide();
    PutInFront(list, filter_);
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { Narrow(text); });
}

void FindBox::OpenOrFocus()
{
    if (!isVisible()) {
        show();
        raise();
    }
    setFocus(Qt::ShortcutFocusReason);
    selectAll();
}

void FindBox::CloseAndShowAll()
{
    hide();
    clear();
    list_->setFocus(Qt::OtherFocusReason);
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
