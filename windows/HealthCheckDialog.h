#pragma once

#include "store/PasswordHealth.h"

#include <QDialog>

#include <functional>

class QTreeWidget;

namespace kv {

// A dialog over the main window listing what a health check found: passwords
// shared by several records, weak passwords and empty remarks. Records are shown by
// their account user name and remark, never their password. Double-clicking a record
// hands it to the main window, which selects it in its list.
class HealthCheckDialog : public QDialog
{
    Q_OBJECT
public:
    HealthCheckDialog(QWidget* parent, std::function<void(const Record&)> pick);

    // Shows the report in place of the one shown before.
    void Show(const HealthReport& report);

private:
    QTreeWidget* 口令体检_列表框 = nullptr;

    std::function<void(const Record&)> pick_;
    QList<Record> records_; // the records of the lines, by the number each line carries
};

} // namespace kv
