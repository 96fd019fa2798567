#include "fuzztarget.h"

#include "app/paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace
{
bool collectFailures = false;
QStringList &failures()
{
    static QStringList list;
    return list;
}
} // namespace

QMap<QString, FuzzFunction> &fuzzTargets()
{
    static QMap<QString, FuzzFunction> targets;
    return targets;
}

FuzzTargetRegistration::FuzzTargetRegistration(const char *name, FuzzFunction function)
{
    fuzzTargets().insert(QString::fromLatin1(name), function);
}

void fuzzRequire(bool ok, const char *what)
{
    if (ok)
        return;
    if (collectFailures) {
        failures().append(QString::fromUtf8(what));
        return;
    }
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

QStringList takeFuzzFailures()
{
    QStringList taken = failures();
    failures().clear();
    return taken;
}

void setFuzzCollectFailures(bool collect)
{
    collectFailures = collect;
}

void fuzzSetUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!QCoreApplication::instance()) {
        // libFuzzer owns main(); the settings and path code want an application object.
        static int argc = 1;
        static char name[] = "quorvel_fuzz";
        static char *argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        // The parsers log every step; at thousands of runs a second that is only noise.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        // Never the developer's own data directory.
        static QTemporaryDir scratch;
        qputenv("XDG_DATA_HOME", scratch.path().toLocal8Bit());
    }
}

QString writeFuzzFile(const QString &name, const QByteArray &bytes)
{
    const QString path = AppPaths::dataFile(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
        // The settings layer caches files by name, size and time: two inputs of one size
        // written within a millisecond would otherwise read as the older one.
        static qint64 tick = 0;
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(1500000000000LL + ++tick * 1000),
                         QFileDevice::FileModificationTime);
    }
    return path;
}
