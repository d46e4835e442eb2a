#pragma once

#include "store/UserRecords.h"

#include <QList>
#include <QString>

namespace kv {

// zxcvbn's estimate of a password's strength in bits of entropy.
double PasswordEntropyBits(const QString& password);
// The band a strength falls in: "很弱" below 40 bits, "弱" below 75, otherwise empty.
QString StrengthBand(double bits);

// What a health check of one user's records finds. Passwords are kept only to find the
// records; nothing made from a report for a person to read shows one.
struct HealthReport
{
    struct Weak
    {
        Record record;
        double bits = 0;
        QString band;
    };
    // Records that share one password with another, a group for each such password, in
    // the order the records first appear.
    QList<QList<Record>> shared;
    // Records whose password is weak, the weakest first.
    QList<Weak> weak;
    // Records without a remark.
    QList<Record> emptyRemarks;
};

HealthReport CheckHealth(const QList<Record>& records);

// A report as lines of an outline, for the health check window and the store tool alike:
// the three group headings at depth 0, each shared password's heading at depth 1, and the
// records (account user name and remark, never the password) below them. A line that
// stands for a record carries it.
struct HealthLine
{
    int depth = 0;
    QString text;
    bool isRecord = false;
    Record record;
};
QList<HealthLine> HealthOutline(const HealthReport& report);

} // namespace kv
