// How long the encrypted record store holds its caller: opening (the key derivation runs on
// the GUI thread at first use), one insert (what a phone session waits for, and what a GUI
// call may wait behind), a count and a read of the first record (the title bar's calls).
//
//   bench_recordstore [inserts, default 200]
//
// The database is made in a temporary folder (TMPDIR) and removed at the end; the key is
// the built-in one unless $QUORVEL_CONFIG names a config.ini that sets another.

#include "records/recodermanagement.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

void print(const char *name, double value, const char *unit)
{
    std::printf("%s: %.2f %s\n", name, value, unit);
    std::fflush(stdout);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int inserts = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 200;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(QStringLiteral("installLog.db"));

    QElapsedTimer clock;
    clock.start();
    {
        RecoderManagement fresh(path);
    }
    print("create_database", msSince(clock), "ms");

    clock.restart();
    RecoderManagement store(path);
    print("open_existing", msSince(clock), "ms");
    // Only the store is timed: no upload starts after each insert.
    QObject::disconnect(&store, &RecoderManagement::signalStartUpload, &store,
                        &RecoderManagement::slotUploadInstallRecord);

    InstallRecord record;
    record.channelId = 1203;
    record.city = QStringLiteral("杭州");
    record.province = QStringLiteral("浙江");
    record.appSuccessIds = QStringLiteral("1,2,3,4,5,6,7,8,9,10");
    record.appSuccessNames = QStringLiteral("微信,浏览器,地图,天气,音乐,视频,新闻,相机,阅读,商城");
    record.appSuccessNum = 10;
    record.createTime = QStringLiteral("2024-05-06 07:08:09");
    record.imei = QStringLiteral("860000000000001");
    record.comboId = 7;

    std::vector<double> insertMs;
    for (int i = 0; i < inserts; ++i) {
        clock.restart();
        if (!store.insertRecord(record))
            return 2;
        insertMs.push_back(msSince(clock));
    }
    print("insert_median", median(insertMs), "ms");
    print("insert_p95", percentile(insertMs, 0.95), "ms");

    std::vector<double> countMs;
    std::vector<double> firstMs;
    for (int i = 0; i < 50; ++i) {
        clock.restart();
        store.recordCount();
        countMs.push_back(msSince(clock));
        InstallRecord first;
        clock.restart();
        store.firstRecord(first);
        firstMs.push_back(msSince(clock));
    }
    print("count_median", median(countMs), "ms");
    print("first_record_median", median(firstMs), "ms");
    std::printf("records: %d rows\n", store.recordCount());
    return 0;
}
