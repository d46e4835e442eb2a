/*
 * Shows a health report as an expanded tree and maps double-clicks back to records. Show flattens
 * the report through HealthOutline into lines with depths. It rebuilds the tree and records_
 * together and tags each record line with its index in records_. The double-click handler reads
 * that index back and passes the record to pick_.
 */
#include "HealthCheckDialog.h"

#include "app/ListView.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

HealthCheckDialog::HealthCheckDialog(QWidget* parent, std::function<void(const Record&)> pick)
    : QDialog(parent), pick_(std::move(pick))
{
    setObjectName(QStringLiteral("口令体检"));
    setWindowTitle(QStringLiteral("口令体检"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(320, 300);
    口令体检_列表框 = new QTreeWidget(this);
    口令体检_列表框->setObjectName(QStringLiteral("口令体检_列表框"));
    口令体检_列表框->setHeaderHidden(true);
    口令体检_列表框->setColumnCount(1);
    口令体检_列表框->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(口令体检_列表框);
    connect(口令体检_列表框, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) {
                // Heading lines carry no index, so double-clicking one does nothing.
                const QVariant at = item->data(0, Qt::UserRole);
                if (at.isValid() && pick_)
                    pick_(records_.at(at.toInt()));
            });
}

void HealthCheckDialog::Show(const HealthReport& report)
{
    口令体检_列表框->clear();
    records_.clear();
    QList<QTreeWidgetItem*> parents;
    for (const HealthLine& line : HealthOutline(report)) {
        // Trimming parents to the line's depth leaves the latest item one level up as the last
        // entry: for depths 0, 1, 1, both depth-1 lines hang under the first line.
        parents.resize(line.depth);
        auto* item = line.depth == 0 ? new QTreeWidgetItem(口令体检_列表框)
                                     : new QTreeWidgetItem(parents.last());
        // A remark with line breaks stays on its entry's one line, as in the list.
        item->setText(0, ShownOnOneLine(line.text));
        if (line.isRecord) {
            item->setData(0, Qt::UserRole, int(records_.size()));
            records_ << line.record;
        }
        parents << item;
    }
    口令体检_列表框->expandAll();
    show();
    raise();
    activateWindow();
}

} // namespace kv
