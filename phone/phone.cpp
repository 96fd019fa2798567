#include "phone/phone.h"

#include "adb/toolfun.h"
#include "phone/helperprotocol.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

Phone::Phone(const QString &serialNumber, int num, QObject *parent)
    : QObject(parent), serialNumber(serialNumber), phoneNumber(num), userSettings(this)
{
    qDebug() << "--------------------------------phone----------------------";
    noticeWorker.setMaxThreadCount(1);
    noticeWorker.setExpiryTimeout(2000);
    connect(this, &Phone::signalStartInstallTovuBox, this, &Phone::slotInstallTovuBox);
}

Phone::~Phone()
{
    noticeWorker.waitForDone();
    if (pluginSocket) {
        // The panel is going too: no state change of a closing socket should reach it.
        pluginSocket->disconnect(this);
        if (pluginSocket->isValid())
            pluginSocket->close();
        // Goes now, in the session's thread: the session is deleted as that thread ends,
        // and a deferred delete posted then would never be carried out.
        delete pluginSocket;
    }
}

void Phone::interruptRuns()
{
    qDebug() << "interruptRuns" << serialNumber;
    runGuard.interrupt();
}

AdbRunResult Phone::runOnDeviceWith(const QStringList &arguments)
{
    AdbRunLimits limits;
    limits.guard = &runGuard;
    // The serial travels as one argument, so a serial with blanks still names its phone.
    const AdbRunResult result = AdbRunner::run(QStringList{QStringLiteral("-s"), serialNumber} + arguments, limits);
    // The helper's reply could not be read while the run blocked this thread: its time
    // starts again now.
    if (replyTimer && replyTimer->isActive())
        replyTimer->start();
    return result;
}

QString Phone::runOnDevice(const QString &arguments)
{
    qDebug() << "runAdb" << (QStringLiteral("qvrk  -s ") + serialNumber + QLatin1Char(' ') + arguments);
    const AdbRunResult result = runOnDeviceWith(AdbRunner::splitArguments(arguments));
    return result.counted() ? result.output : QString();
}

QString Phone::getPropValue(const QString &text, const QString &key, const QString &open, const QString &close)
{
    if (text.isEmpty())
        return QString();
    const int keyAt = text.indexOf(key);
    if (keyAt < 0)
        return QString();
    const int openAt = text.indexOf(open, keyAt);
    if (openAt < 0)
        return QString();
    const int valueAt = openAt + open.size();
    const int closeAt = text.indexOf(close, valueAt);
    if (closeAt < 0)
        return QString();
    return text.mid(valueAt, closeAt - valueAt);
}

QString Phone::readImei()
{
    const QString marker = QStringLiteral("Device ID =");
    const QString dump = runOnDevice(QStringLiteral("shell dumpsys iphonesubinfo"));
    const int at = dump.indexOf(marker);
    if (!dump.isEmpty() && at >= 0)
        imei = dump.mid(at + marker.size()).simplified();

    if (imei.isEmpty()) {
        const QString props = runOnDevice(QStringLiteral("shell getprop"));
        imei = getPropValue(props, QStringLiteral("ro.ril.oem.imei"), QStringLiteral("["), QStringLiteral("]"))
                   .simplified();
        if (imei.isEmpty())
            imei = getPropValue(props, QStringLiteral("persist.radio.imei"), QStringLiteral("["), QStringLiteral("]"))
                       .simplified();
    }
    if (imei.size() > 20)
        imei = imei.left(20);
    if (imei.contains(QLatin1Char(' ')))
        imei = imei.section(QLatin1Char(' '), 0, 0);
    return imei;
}

bool Phone::probePhoneInfo()
{
    const QString open = QStringLiteral("[");
    const QString close = QStringLiteral("]");
    const QString props = runOnDevice(QStringLiteral("shell getprop"));
    wifiInterface = getPropValue(props, QStringLiteral("wifi.interface"), open, close);
    mac = getPropValue(props, QStringLiteral("ro.mac.wifi"), open, close);
    imei = readImei().simplified();
    manufacturer = getPropValue(props, QStringLiteral("ro.product.manufacturer"), open, close);
    model = getPropValue(props, QStringLiteral("ro.product.model"), open, close);
    androidVersion = getPropValue(props, QStringLiteral("ro.build.version.release"), open, close);
    installTime = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    qDebug() << "probePhoneInfo" << serialNumber << manufacturer << model << "wifi" << wifiInterface;
    emit signalPhoneInfoRead(manufacturer, model, imei, androidVersion);
    return true;
}

QString Phone::readMac()
{
    const QStringList lines = runOnDevice(QStringLiteral("shell netcfg")).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        qDebug() << "readMac" << line;
        if (!line.startsWith(wifiInterface))
            continue;
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        const QString last = parts.last().simplified();
        if (last.contains(QLatin1Char(':')))
            return last;
    }
    // The interface name is the phone's own property: it reaches the phone's shell as one
    // quoted word, and a name that is a path is not looked up at all.
    if (wifiInterface.contains(QLatin1Char('/')))
        return QString();
    const QString line =
        QStringLiteral("cat ") +
        HelperProtocol::shellQuote(QStringLiteral("/sys/class/net/") + wifiInterface + QStringLiteral("/address"));
    qDebug() << "readMac" << serialNumber << line;
    const AdbRunResult result = runOnDeviceWith({QStringLiteral("shell"), line});
    const QString address = result.counted() ? result.output.simplified() : QString();
    return address.size() == 17 ? address : QString();
}

QStringList Phone::installLocationOptions(int location)
{
    switch (location) {
    case InstallInternal:
        return {QStringLiteral("-f")};
    case InstallCard:
        return {QStringLiteral("-s")};
    default:
        return {};
    }
}

bool Phone::isValidPackageName(const QString &packageName)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z][A-Za-z0-9_]*)*$"));
    return valid.match(packageName).hasMatch();
}

bool Phone::reportsSuccess(const QString &output)
{
    // Whole lines only: adb echoes the file name ("/x/Success.apk: 1 file pushed") and the
    // pushed path ("pkg: /data/local/tmp/Success.apk") before a failure.
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.trimmed().startsWith(QLatin1String("Success")))
            return true;
    }
    return false;
}

bool Phone::installApkFile(const QString &path, int location, QString &errorText)
{
    const QFileInfo file(path);
    if (file.size() < 1) {
        errorText = QStringLiteral("path not exist:") + path;
        qDebug() << "installApkFile" << errorText;
        return false;
    }
    const QString absolute = QDir::toNativeSeparators(file.absoluteFilePath());
    const QStringList arguments = QStringList{QStringLiteral("install"), QStringLiteral("-r")} +
                                  installLocationOptions(location) + QStringList{absolute};
    qDebug() << "installApkFile" << serialNumber << arguments;

    // A modern phone's refusal exits 1 with the failure code on stderr: read the output
    // whatever the exit code, or every failure would come out as an empty reason.
    const AdbRunResult result = runOnDeviceWith(arguments);
    if (reportsSuccess(result.output)) {
        if (mac.isEmpty())
            mac = readMac();
        return true;
    }
    if (result.timedOut)
        errorText = tr("安装超时:超过%1分钟没有完成,已跳过该应用,请检查手机后重试")
                        .arg(QString::number(AdbRunner::installTimeLimitMs() / 60000.0, 'g', 3));
    else if (result.interrupted)
        errorText = tr("手机已断开,安装中止");
    else if (result.outputCut)
        errorText = tr("安装输出异常(过长),已中止");
    else
        errorText = ToolFun::installErrorText(result.output);
    qDebug() << "installApkFile failed" << serialNumber << "\"" + errorText + "\"";
    return false;
}

bool Phone::uninstallPackage(const QString &packageName, QString &errorText)
{
    if (packageName.isEmpty())
        return false;
    if (!isValidPackageName(packageName)) {
        // The name would be re-read by the phone's shell; refuse it before any command.
        errorText = tr("无效的应用包名: ") + packageName;
        qWarning() << "uninstallPackage refused" << packageName;
        return false;
    }
    const AdbRunResult result = runOnDeviceWith({QStringLiteral("uninstall"), packageName});
    if (reportsSuccess(result.output)) {
        for (int i = 0; i < installedAppList.size(); ++i) {
            if (installedAppList.at(i).packageName == packageName) {
                installedAppList.removeAt(i);
                break;
            }
        }
        return true;
    }
    errorText = ToolFun::uninstallErrorText(result.output);
    qDebug() << "uninstallPackage failed" << serialNumber << packageName << result.output;
    return false;
}

void Phone::slotRebootPhone()
{
    runOnDevice(QStringLiteral("reboot"));
}
