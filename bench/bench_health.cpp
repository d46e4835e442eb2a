// The health check (CheckHealth, what 口令体检… and keyvora-store report run) over
// 100,000 records, against zxcvbn judging each distinct password once on its own: the
// part no health check can skip. The records are the benchmark store's, with every
// tenth password repeated by the next record so that there are shared groups to find.
//
//   bench_health [RECORDS]     default: 100000

#include "BenchSupport.h"

#include "store/PasswordHealth.h"

#include <QCoreApplication>
#include <QSet>

#include <cstdio>
#include <cstdlib>

using namespace kvbench;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = 5;

    QList<kv::Record> records;
    records.reserve(count);
    for (int id = 1; id <= count; ++id) {
        const Record made = MakeRecord(id);
        records.append({made.id, made.account, made.password, made.remark});
        if (id % 10 == 1 && id < count)
            records.last().password = MakeRecord(id + 1).password;
    }
    QStringList distinct;
    QSet<QString> seen;
    for (const kv::Record& record : records) {
        if (!seen.contains(record.password)) {
            seen.insert(record.password);
            distinct << record.password;
        }
    }

    std::vector<double> floors, checks;
    kv::HealthReport report;
    double sink = 0;
    for (int round = 0; round < rounds; ++round) {
        floors.push_back(TimeMs([&] {
            for (const QString& password : distinct)
                sink += kv::PasswordEntropyBits(password);
        }));
        checks.push_back(TimeMs([&] { report = kv::CheckHealth(records); }));
    }
    const double floor = Median(floors);
    const double check = Median(checks);
    std::printf("Health check of %d records (%lld distinct passwords), medians of %d\n", count,
                static_cast<long long>(distinct.size()), rounds);
    PrintRule();
    std::printf("%-40s %10s %8s\n", "", "ms", "ratio");
    PrintRule();
    std::printf("%-40s %10.1f %8s\n", "zxcvbn on each distinct password (floor)", floor, "1.0");
    std::printf("%-40s %10.1f %8.2f\n", "CheckHealth", check, floor > 0 ? check / floor : 0.0);
    PrintRule();
    std::printf("found: %lld shared groups, %lld weak, %lld without a remark\n",
                static_cast<long long>(report.shared.size()),
                static_cast<long long>(report.weak.size()),
                static_cast<long long>(report.emptyRemarks.size()));
    // Keeps the floor's results alive.
    return sink < 0 ? 1 : 0;
}
