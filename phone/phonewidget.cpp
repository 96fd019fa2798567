#include "phone/phonewidget.h"
#include "adb/toolfun.h"
#include "catalogue/metatypes.h"
#include "catalogue/resourses.h"
#include "phone/phone.h"
#include "phone/phoneapkmanagedialog.h"
#include "ui_phonewidget.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QLabel>
#include <QPointer>
#include <QStandardItemModel>
#include <QStyle>
#include <QThread>
#include <QTime>
#include <QTimer>

#include <utility>

namespace
{

const char *const successColour = "#1a9c3a";
const char *const failureColour = "#d93025";
const char *const pendingColour = "#e07b00";

bool sameApps(const QList<Apk> &a, const QList<Apk> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a.at(i).packageName != b.at(i).packageName || a.at(i).resourceId != b.at(i).resourceId)
            return false;
    }
    return true;
}

bool sameAppInfos(const QList<AppInfo> &a, const QList<AppInfo> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a.at(i).packageName != b.at(i).packageName)
            return false;
    }
    return true;
}

// A failure without the package manager's word: the phone went away (adb gives no code
// for a cable pulled mid-transfer), so the app was not tried rather than refused.
bool isPhoneGone(const QString &reason)
{
    return reason == ToolFun::installErrorText(QStringLiteral("error: device offline")) ||
           reason == ToolFun::installErrorText(QString());
}

// A new style sheet restyles the widget even when it is the same text: the progress line
// is shown again every second on every busy panel, dozens of panels at once.
void setStyleSheetIfChanged(QWidget *widget, const QString &styleSheet)
{
    if (widget->styleSheet() != styleSheet)
        widget->setStyleSheet(styleSheet);
}

} // namespace

bool PhoneWidget::Command::operator==(const Command &o) const
{
    return kind == o.kind && packageId == o.packageId && sameApps(apks, o.apks) && sameAppInfos(apps, o.apps);
}

PhoneWidget::PhoneWidget(const QString &serial, int phoneNumber, QWidget *parent)
    : QFrame(parent), ui(new Ui::PhoneWidget), logModel(new QStandardItemModel(this)), phone(nullptr), thread(nullptr),
      serialNumber(serial), number(phoneNumber), tick(new QTimer(this))
{
    ui->setupUi(this);
    setFixedSize(305, collapsedHeight);
    ui->listView_Install->setModel(logModel);
    ui->comboBox_InstallPlace->addItem(tr("自动"), 0);
    ui->comboBox_InstallPlace->addItem(tr("手机内存"), 1);
    ui->comboBox_InstallPlace->addItem(tr("外置存储"), 2);
    setPhoneNumber(phoneNumber);
    showIdentity();
    // The elapsed time of a job moves on between the session's reports.
    tick->setInterval(1000);
    connect(tick, &QTimer::timeout, this, &PhoneWidget::showProgressLine);

    phone = new Phone(serial, phoneNumber);
    thread = new QThread;
    phone->moveToThread(thread);
    thread->start();

    registerCatalogueMetaTypes();
    qRegisterMetaType<QList<QString>>("QList<QString>");
    // The session lives in its own thread: every call into it is queued.
    connect(this, &PhoneWidget::signalInstallPackage, phone, &Phone::slotInstallPackage, Qt::QueuedConnection);
    connect(this, &PhoneWidget::signalInstallApks, phone, &Phone::slotInstallApks, Qt::QueuedConnection);
    connect(this, &PhoneWidget::signalUninstallApps, phone, &Phone::slotUninstallApps, Qt::QueuedConnection);
    connect(this, &PhoneWidget::signalUninstallSelectApps, phone, &Phone::slotUninstallSelectApps,
            Qt::QueuedConnection);
    connect(this, &PhoneWidget::signalInstallTovuBox, phone, &Phone::slotInstallTovuBox, Qt::QueuedConnection);
    connect(phone, &Phone::signalAppChanged, this, &PhoneWidget::slotAppChanged, Qt::QueuedConnection);
    connect(phone, &Phone::signalWorkFinished, this, &PhoneWidget::slotWorkFinished, Qt::QueuedConnection);
    connect(phone, &Phone::signalPostLogResult, this, &PhoneWidget::slotAddPhoneLog, Qt::QueuedConnection);
    connect(phone, &Phone::signalInstallTovuBoxFinished, this, &PhoneWidget::slotInstallTovuBoxFinished,
            Qt::QueuedConnection);
    connect(phone, &Phone::signalGetInstalledAppsFinished, this, &PhoneWidget::keepInstalledList, Qt::QueuedConnection);
    connect(phone, &Phone::signalGetInstalledAppIconFinised, this, &PhoneWidget::keepAppDetails, Qt::QueuedConnection);
    connect(phone, &Phone::signalPhoneFailure, this, &PhoneWidget::showFailure, Qt::QueuedConnection);
    connect(phone, &Phone::signalStorageChanged, this, &PhoneWidget::showStorage, Qt::QueuedConnection);
    // Maker and model are the phone's own text, never markup.
    ui->label_Company->setTextFormat(Qt::PlainText);
    ui->label_Model->setTextFormat(Qt::PlainText);
    // The line under the status takes the storage warning's markup at the start of every
    // job and a plain result at its end: guessed each time, the label would build and drop
    // its rich-text machinery twice per job on every panel. Its texts are ours or escaped.
    ui->label_InstallInfo->setTextFormat(Qt::RichText);
    connect(phone, &Phone::signalAppStarted, this, &PhoneWidget::slotAppStarted, Qt::QueuedConnection);
    connect(phone, &Phone::signalAppResult, this, &PhoneWidget::slotAppResult, Qt::QueuedConnection);
    connect(phone, &Phone::signalPhoneInfoRead, this, &PhoneWidget::slotPhoneInfoRead, Qt::QueuedConnection);

    ui->label_InstallInfo->hide();
    ui->checkBox_Select->setChecked(true);
    ui->comboBox_InstallPlace->setCurrentIndex(0);
    setStatus(Ready);
    slotStartInstallTovuBox();
    qDebug() << "Phone serial" << serial;
}

PhoneWidget::~PhoneWidget()
{
    if (phone)
        stopSession();
    delete ui;
}

namespace
{

// Threads of sessions told to stop that may not have ended yet; GUI thread only.
QList<QPointer<QThread>> &stoppingThreads()
{
    static QList<QPointer<QThread>> threads;
    return threads;
}

void waitForStoppingThreadsAtExit()
{
    if (!PhoneWidget::waitForStoppedSessions(10000))
        qWarning() << "phone sessions still running at exit";
}

} // namespace

void PhoneWidget::stopSession()
{
    // The session's current run ends and no later one starts, so its thread comes back to
    // its event loop within moments even when adb waits for a phone that has gone. Nobody
    // waits for that here: with dozens of phones pulled at once the window would freeze.
    phone->interruptRuns();
    phone->deleteLater();
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->exit(0);
    QList<QPointer<QThread>> &threads = stoppingThreads();
    threads.removeAll(nullptr);
    threads.append(thread);
    // No session may outlive the application object and the stores it uses: moved to the
    // front, so it runs before the stores' own clean-up.
    qRemovePostRoutine(waitForStoppingThreadsAtExit);
    qAddPostRoutine(waitForStoppingThreadsAtExit);
    phone = nullptr;
    thread = nullptr;
}

bool PhoneWidget::waitForStoppedSessions(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QList<QPointer<QThread>> &threads = stoppingThreads();
    const QList<QPointer<QThread>> waiting = std::exchange(threads, {});
    for (const QPointer<QThread> &thread : waiting) {
        if (!thread)
            continue;
        if (thread->wait(deadline))
            delete thread.data();
        else
            threads.append(thread); // deleting a running thread would abort the program
    }
    return threads.isEmpty();
}

bool PhoneWidget::isSelected() const
{
    return ui->checkBox_Select->isChecked();
}

void PhoneWidget::setPhoneNumber(int phoneNumber)
{
    number = phoneNumber;
    ui->pushButton_PhoneImage->setText(QString::number(phoneNumber));
}

namespace
{

// The style animates a busy bar, and stops that animation only once it paints the bar
// with some progress: a bar left at 0 would repaint 60 times a second for good, in every
// panel. Its animation is a child of the bar; the style starts a new one when needed.
void stopBusyAnimation(QProgressBar *bar)
{
    const auto animations = bar->findChildren<QAbstractAnimation *>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(animations);
}

// A bar paints itself at once, on its own, whenever its value moves: one command to
// dozens of panels would paint dozens of bars one after the other in the same pass. Held
// while it changes, it is painted later together with the rest of the window.
class HeldBarPainting
{
public:
    explicit HeldBarPainting(QProgressBar *bar) : bar(bar) { bar->setUpdatesEnabled(false); }
    ~HeldBarPainting() { bar->setUpdatesEnabled(true); }
    HeldBarPainting(const HeldBarPainting &) = delete;
    HeldBarPainting &operator=(const HeldBarPainting &) = delete;

private:
    QProgressBar *bar;
};

} // namespace

void PhoneWidget::setStatus(PanelStatus status)
{
    panelStatus = status;
    QString text;
    switch (status) {
    case Disconnected:
        text = tr("已断开连接");
        break;
    case Uninstalling:
        text = tr("正在卸载应用...");
        break;
    case Installing:
        text = tr("正在安装应用...");
        break;
    case Ready:
        text = tr("准备就绪");
        break;
    case Connecting:
        text = tr("正在连接手机...");
        break;
    case ConnectFailed:
        text = tr("连接手机失败!请重新连接!");
        break;
    }
    ui->label_InstallStatus->setText(text);
    const HeldBarPainting held(ui->progressBar_Install);
    if (status == Connecting) {
        ui->progressBar_Install->setRange(0, 0);
        ui->progressBar_Install->setValue(0);
    } else {
        ui->progressBar_Install->setRange(0, 100);
        if (status != Ready)
            ui->progressBar_Install->setValue(0);
        stopBusyAnimation(ui->progressBar_Install);
    }
    if (isBusy()) {
        ui->pushButton_Retry->hide();
    } else {
        tick->stop();
    }
    showProgressLine();
    emit signalPhoneStatusChanged(status);
    emit signalProgressChanged();
}

void PhoneWidget::setStorage(qint64 internalFreeBytes, qint64 cardFreeBytes)
{
    internalFree = internalFreeBytes;
    cardFree = cardFreeBytes;
    const auto show = [](qint64 free, qint64 size, QLabel *label, QProgressBar *bar) {
        const HeldBarPainting held(bar);
        if (free < 0) {
            bar->setValue(0);
            label->setText(tr("未知"));
            return;
        }
        label->setText(ToolFun::formatFileSize(free));
        bar->setValue(size > 0 ? int(100 - free * 100 / size) : 0);
    };
    show(internalFree, internalSize, ui->label_FlushSize, ui->progressBar_Flush);
    show(cardFree, cardSize, ui->label_SDcardSize, ui->progressBar_SDCard);
}

void PhoneWidget::checkStorage(const QList<Apk> &list)
{
    qint64 need = 0;
    for (const Apk &apk : list)
        need += apk.fileSize;
    need *= 2;
    ui->label_InstallInfo->hide();
    // The last result's colour goes only when the line shows something else: restyling
    // it at the start of every job, on dozens of panels at once, is what costs.
    infoStyleStale = true;
    ui->label_InstallInfo->setText(QStringLiteral("<font color=red><b>%1</b></font>").arg(tr("注意:手机存储可能不够")));
    qint64 free = 0;
    switch (ui->comboBox_InstallPlace->currentData().toInt()) {
    case 1:
        free = internalFree;
        break;
    case 2:
        free = cardFree;
        break;
    default:
        free = internalFree + cardFree;
        break;
    }
    if (free < need)
        showInfo();
}

void PhoneWidget::setInstallLocationFromForm()
{
    // Written only while the panel is ready, i.e. no job of this session runs; the queued
    // request that follows orders the write before the job reads it.
    phone->installLocation = ui->comboBox_InstallPlace->currentData().toInt();
}

bool PhoneWidget::startInstallPackage(int packageId)
{
    if (packageId == -1)
        return false;
    Command command{Command::Package};
    command.packageId = packageId;
    return takeCommand(command);
}

bool PhoneWidget::startInstallApks(const QList<Apk> &list)
{
    Command command{Command::Apks};
    command.apks = list;
    return takeCommand(command);
}

bool PhoneWidget::startUninstallApps(const QList<AppInfo> &list)
{
    Command command{Command::UninstallList};
    command.apps = list;
    return takeCommand(command);
}

bool PhoneWidget::startUninstallAll()
{
    return takeCommand(Command{Command::UninstallAll});
}

bool PhoneWidget::canTakeCommands() const
{
    return !detached && phone && panelStatus != ConnectFailed && panelStatus != Disconnected;
}

bool PhoneWidget::takeCommand(const Command &command)
{
    if (!canTakeCommands()) {
        slotAddPhoneLog(tr("手机未连接成功，未执行：请重新插拔数据线，等手机准备就绪后再试"));
        return false;
    }
    if (panelStatus == Ready && queue.isEmpty()) {
        runCommand(command);
        return true;
    }
    // Connecting or busy: the command waits its turn instead of being lost. The same
    // command twice (a double click) runs once.
    if (!queue.contains(command)) {
        queue.append(command);
        qDebug() << "PhoneWidget queued" << serialNumber << command.kind << "waiting" << queue.size();
    }
    showProgressLine();
    emit signalProgressChanged();
    return true;
}

void PhoneWidget::runCommand(const Command &command)
{
    switch (command.kind) {
    case Command::Package: {
        setInstallLocationFromForm();
        const Package package = Resourses::instance()->packageById(command.packageId);
        checkStorage(package.apks);
        beginInstallJob(package.apks);
        emit signalInstallPackage(package);
        setStatus(Installing);
        break;
    }
    case Command::Apks:
        setInstallLocationFromForm();
        checkStorage(command.apks);
        beginInstallJob(command.apks);
        emit signalInstallApks(command.apks);
        setStatus(Installing);
        break;
    case Command::UninstallList:
        emit signalUninstallSelectApps(command.apps);
        slotUninstallAppStatus();
        break;
    case Command::UninstallAll:
        emit signalUninstallApps();
        slotUninstallAppStatus();
        break;
    }
}

void PhoneWidget::runNextQueued()
{
    if (panelStatus != Ready || queue.isEmpty())
        return;
    runCommand(queue.takeFirst());
}

void PhoneWidget::beginInstallJob(const QList<Apk> &apks)
{
    interrupted = false;
    jobApks = apks;
    jobSucceeded.clear();
    jobFailed.clear();
    jobFailReasons.clear();
    jobNotReached = 0;
    lastFailed.clear();
    lastFailReasons.clear();
    continueApks.clear();
    currentApp.clear();
    currentPosition = 0;
    currentTotal = apks.size();
    jobClock.start();
    tick->start();
}

QList<Apk> PhoneWidget::unfinishedApps() const
{
    QList<Apk> rest;
    QStringList seen;
    for (const Apk &apk : jobApks) {
        bool done = seen.contains(apk.packageName);
        for (const Apk &installed : jobSucceeded)
            done = done || installed.packageName == apk.packageName;
        if (!done)
            rest.append(apk);
        seen.append(apk.packageName);
    }
    return rest;
}

bool PhoneWidget::keepsCardWhenGone() const
{
    return !detached && (isBusy() || rebooting || interrupted);
}

void PhoneWidget::runAutoActions()
{
    if (panelStatus != Ready)
        return;
    if (autoUninstall) {
        autoUninstall = false;
        runCommand(Command{Command::UninstallAll});
    } else if (autoInstallPackageId != -1) {
        Command command{Command::Package};
        command.packageId = autoInstallPackageId;
        autoInstallPackageId = -1;
        runCommand(command);
    }
}

void PhoneWidget::slotAppStarted(int position, int total, QString name)
{
    if (detached)
        return;
    currentApp = name.left(40);
    currentPosition = position;
    currentTotal = total;
    showProgressLine();
    emit signalProgressChanged();
}

void PhoneWidget::slotAppResult(int kind, int position, QString packageName, QString reason)
{
    if (detached || position < 1 || position > jobApks.size())
        return;
    const Apk apk = jobApks.at(position - 1);
    if (apk.packageName != packageName)
        return;
    if (kind == 0) {
        jobSucceeded.append(apk);
    } else if (kind == 2) {
        jobFailed.append(apk);
        jobFailReasons.append(reason);
        if (isPhoneGone(reason))
            ++jobNotReached;
    }
}

void PhoneWidget::slotAppChanged(int, int position, int total, long long internalFreeBytes, long long cardFreeBytes,
                                 QString message)
{
    if (detached)
        return;
    slotAddPhoneLog(message);
    setStorage(internalFreeBytes, cardFreeBytes);
    if (total > 0) {
        const HeldBarPainting held(ui->progressBar_Install);
        ui->progressBar_Install->setValue(position * 100 / total);
    }
}

void PhoneWidget::slotWorkFinished(int type, int succeedNum, int failedNum)
{
    if (detached)
        return;
    const QString summary = (type == 0 ? tr("卸载完成:成功") : tr("安装完成:成功")) + QString::number(succeedNum) +
                            tr("个,失败") + QString::number(failedNum) + tr("个");
    slotAddPhoneLog(summary);
    ++jobsFinished;
    if (type == 1) {
        lastFailed = jobFailed;
        lastFailReasons = jobFailReasons;
        // adb notices a pulled cable before the device list does: the job then ends with
        // "phone gone" failures, and the card and the rest of the job must outlive it.
        interrupted = jobNotReached > 0;
        if (!interrupted)
            jobApks.clear();
    }
    currentApp.clear();
    showResult(type, succeedNum, failedNum);
    ui->label_InstallInfo->setText(summary);
    ui->label_InstallInfo->show();
    setStatus(Ready);
    runAutoActions();
    runNextQueued();
}

void PhoneWidget::showInfo()
{
    if (infoStyleStale)
        setStyleSheetIfChanged(ui->label_InstallInfo, QString());
    infoStyleStale = false;
    ui->label_InstallInfo->show();
}

void PhoneWidget::showResult(int type, int, int failedNum)
{
    infoStyleStale = false;
    setStyleSheetIfChanged(ui->label_InstallInfo,
                           QStringLiteral("QLabel { color: %1; font-weight: bold; }")
                               .arg(QLatin1String(failedNum > 0 ? failureColour : successColour)));
    ui->pushButton_Retry->setText(tr("重试失败项"));
    ui->pushButton_Retry->setVisible(type == 1 && !lastFailed.isEmpty());
}

QString PhoneWidget::elapsedText(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void PhoneWidget::showProgressLine()
{
    QString text;
    const char *colour = nullptr;
    const int waiting = queue.size();
    if (detached) {
        const int failed = jobFailed.size() - jobNotReached;
        if (!jobApks.isEmpty())
            text = tr("已断开：成功%1个，失败%2个，未装%3个")
                       .arg(jobSucceeded.size())
                       .arg(failed)
                       .arg(jobApks.size() - jobSucceeded.size() - failed);
        else
            text = tr("已断开");
        colour = pendingColour;
    } else if (isBusy()) {
        const QString verb = panelStatus == Installing ? tr("正在安装") : tr("正在卸载");
        text = currentApp.isEmpty() ? verb + QStringLiteral("...")
                                    : tr("%1 %2（%3/%4）").arg(verb, currentApp).arg(currentPosition).arg(currentTotal);
        text += tr("，已用时 %1").arg(elapsedText(jobClock.isValid() ? jobClock.elapsed() : 0));
        if (waiting > 0)
            text += tr("，排队%1项").arg(waiting);
    } else if (waiting > 0) {
        const bool install = queue.first().kind == Command::Package || queue.first().kind == Command::Apks;
        if (panelStatus == Connecting)
            text = install ? tr("连接完成后自动安装") : tr("连接完成后自动卸载");
        else
            text = tr("排队%1项").arg(waiting);
        colour = pendingColour;
    } else if (!continueApks.isEmpty()) {
        text = tr("上次未装完：还有%1个应用，可继续安装").arg(continueApks.size());
        colour = pendingColour;
    } else if (!lastFailed.isEmpty()) {
        QStringList parts;
        for (int i = 0; i < lastFailed.size(); ++i)
            parts << lastFailed.at(i).resourceName + tr("（") + lastFailReasons.value(i) + tr("）");
        text = tr("失败：") + parts.join(tr("；"));
        colour = failureColour;
    }
    ui->label_Progress->setToolTip(text);
    const QFontMetrics metrics(ui->label_Progress->font());
    ui->label_Progress->setText(metrics.elidedText(text, Qt::ElideRight, ui->label_Progress->width()));
    setStyleSheetIfChanged(ui->label_Progress,
                           colour ? QStringLiteral("QLabel { color: %1; }").arg(QLatin1String(colour)) : QString());
}

void PhoneWidget::phoneLeft()
{
    if (detached)
        return;
    qDebug() << "PhoneWidget phone left, card kept" << serialNumber << "rebooting" << rebooting;
    queue.clear();
    tick->stop();
    // Disconnected before the session goes, so an open phone dialog closes.
    setStatus(Disconnected);
    detached = true;
    if (phone)
        stopSession();
    if (rebooting)
        ui->label_InstallStatus->setText(tr("重启中，等待手机重新连接"));
    // The greyed-out look hangs on this property, for the panel and everything in it.
    setProperty("detached", true);
    // Only the frame and its labels look different. Setting the style sheet again would
    // restyle every control of the card, milliseconds each time: too much when a bench of
    // phones is pulled at once.
    QList<QWidget *> restyled{this};
    for (QLabel *label : findChildren<QLabel *>())
        restyled.append(label);
    for (QWidget *widget : qAsConst(restyled)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
    ui->checkBox_Select->setChecked(false);
    for (QWidget *control :
         {static_cast<QWidget *>(ui->checkBox_Select), static_cast<QWidget *>(ui->comboBox_InstallPlace),
          static_cast<QWidget *>(ui->pushButton_PhoneImage)})
        control->setEnabled(false);
    ui->pushButton_PhoneManagemant->hide();
    ui->pushButton_Restart->hide();
    ui->pushButton_Retry->hide();
    ui->pushButton_Dismiss->show();
    showProgressLine();
    emit signalProgressChanged();
}

void PhoneWidget::offerToContinue(const QList<Apk> &apps)
{
    continueApks = apps;
    ui->pushButton_Retry->setText(tr("继续安装"));
    ui->pushButton_Retry->setVisible(!apps.isEmpty());
    if (!apps.isEmpty())
        slotAddPhoneLog(tr("手机重新连接：上次还有%1个应用未装完").arg(apps.size()));
    showProgressLine();
}

void PhoneWidget::on_pushButton_Retry_clicked()
{
    const QList<Apk> apps = continueApks.isEmpty() ? lastFailed : continueApks;
    if (apps.isEmpty())
        return;
    continueApks.clear();
    ui->pushButton_Retry->hide();
    startInstallApks(apps);
}

void PhoneWidget::on_pushButton_Dismiss_clicked()
{
    emit signalDismissed(serialNumber);
}

void PhoneWidget::slotAddPhoneLog(QString text)
{
    if (text.isEmpty())
        return;
    // The time tells the worker which lines belong to which customer's run.
    logModel->insertRow(0, new QStandardItem(QTime::currentTime().toString(QStringLiteral("hh:mm:ss ")) + text));
    if (logModel->rowCount() > maxLogRows)
        logModel->removeRow(logModel->rowCount() - 1);
    if (text.contains(QStringLiteral("数据库")))
        ui->label_InstallInfo->setText(text.toHtmlEscaped());
    ui->listView_Install->scrollToTop();
}

void PhoneWidget::slotInstallTovuBoxFinished(bool ok)
{
    if (detached)
        return;
    if (ok) {
        slotInitPhoneInfo();
        setStatus(Ready);
        runAutoActions();
        runNextQueued();
    } else {
        // The helper's channel drops with the cable, often before the device list says so.
        interrupted = interrupted || isBusy();
        queue.clear();
        setStatus(ConnectFailed);
    }
}

void PhoneWidget::slotStartInstallTovuBox()
{
    setStatus(Connecting);
    emit signalInstallTovuBox();
}

QString PhoneWidget::shortened(const QString &text)
{
    return text.size() > 20 ? text.left(16) + QStringLiteral("...") : text;
}

void PhoneWidget::slotPhoneInfoRead(QString manufacturer, QString model, QString imeiText, QString android)
{
    if (detached)
        return;
    // Shown at once: while the helper is still on its way the worker already sees which
    // phone this is.
    ui->label_Company->setText(shortened(manufacturer));
    ui->label_Model->setText(shortened(model));
    imei = imeiText.left(20);
    androidVersion = android.left(12);
    showIdentity();
}

void PhoneWidget::showIdentity()
{
    QString text =
        imei.isEmpty() ? tr("序列号 %1").arg(shortened(serialNumber)) : tr("IMEI 尾号 %1").arg(imei.right(6));
    if (!androidVersion.isEmpty())
        text += tr(" · Android %1").arg(androidVersion);
    ui->label_Identity->setText(text);
    ui->label_Identity->setToolTip(tr("序列号 %1").arg(serialNumber));
}

void PhoneWidget::slotInitPhoneInfo()
{
    // The session wrote these before it reported the helper ready and does not touch them
    // while it is idle.
    ui->label_Company->setText(shortened(phone->manufacturer));
    ui->label_Model->setText(shortened(phone->model));
    internalSize = phone->systemSize;
    cardSize = phone->sdcardSize;
    setStorage(phone->systemAvailSize, phone->sdcardAvailSize);
}

void PhoneWidget::slotUninstallAppStatus()
{
    currentApp.clear();
    currentPosition = 0;
    jobClock.start();
    tick->start();
    setStatus(Uninstalling);
}

void PhoneWidget::keepInstalledList(const QList<AppInfo> &list)
{
    installedList = list;
    installedRows.clear();
    for (int row = installedList.size() - 1; row >= 0; --row)
        installedRows.insert(installedList.at(row).packageName, row); // the first row of a name wins
}

void PhoneWidget::showFailure(const QString &reason)
{
    slotAddPhoneLog(reason);
    ui->label_InstallInfo->setText(QStringLiteral("<font color=red>%1</font>").arg(reason.toHtmlEscaped()));
    showInfo();
}

void PhoneWidget::showStorage(qint64 systemSize, qint64 systemAvailSize, qint64 sdcardSize, qint64 sdcardAvailSize)
{
    // What the helper reports after a job is what the next storage check compares with.
    internalSize = systemSize;
    cardSize = sdcardSize;
    setStorage(systemAvailSize, sdcardAvailSize);
}

void PhoneWidget::keepAppDetails(const AppInfo &app)
{
    // Details come one by one for every installed application, dozens of phones at once:
    // a walk through the whole list for each would add up in the GUI thread.
    const int row = installedRows.value(app.packageName, -1);
    if (row >= 0 && row < installedList.size() && installedList.at(row).packageName == app.packageName)
        installedList[row] = app;
}

void PhoneWidget::on_pushButton_ShowInstallInfo_clicked()
{
    if (ui->listView_Install->isHidden()) {
        ui->listView_Install->show();
        ui->line_2->hide();
        setFixedSize(305, expandedHeight);
    } else {
        ui->listView_Install->hide();
        ui->line_2->show();
        setFixedSize(305, collapsedHeight);
    }
}

void PhoneWidget::on_pushButton_PhoneManagemant_clicked()
{
    if (panelStatus == Disconnected || !phone)
        return;
    // Modal but not run in a nested event loop: the panel may be removed while it is open.
    auto *dialog = new PhoneApkManageDialog;
    connect(this, &PhoneWidget::signalPhoneStatusChanged, dialog, &PhoneApkManageDialog::slotConnectStausChanged);
    connect(dialog, &PhoneApkManageDialog::signalUnInstallApkList, phone, &Phone::slotUninstallSelectApps,
            Qt::QueuedConnection);
    connect(dialog, &PhoneApkManageDialog::signalUnInstallApkList, this, &PhoneWidget::slotUninstallAppStatus);
    connect(phone, &Phone::signalGetInstalledAppsFinished, dialog, &PhoneApkManageDialog::slotSetAppList,
            Qt::QueuedConnection);
    connect(phone, &Phone::signalGetInstalledAppIconFinised, dialog, &PhoneApkManageDialog::slotRefreshApk,
            Qt::QueuedConnection);
    dialog->slotSetAppList(installedList);
    dialog->slotConnectStausChanged(panelStatus);
    dialog->show();
}

void PhoneWidget::on_pushButton_Restart_clicked()
{
    if (panelStatus == Disconnected || !phone)
        return;
    rebooting = true;
    ui->pushButton_Restart->setEnabled(false);
    ui->pushButton_Restart->setText(tr("重启中..."));
    slotAddPhoneLog(tr("重启手机"));
    QTimer::singleShot(0, phone, &Phone::slotRebootPhone);
    // A phone that refuses or ignores the reboot never leaves the list: offer the button again.
    QTimer::singleShot(rebootWaitMs, this, [this] {
        if (detached || ui->pushButton_Restart->isEnabled())
            return;
        rebooting = false;
        ui->pushButton_Restart->setEnabled(true);
        ui->pushButton_Restart->setText(tr("重启手机"));
        showFailure(tr("手机没有重启,请检查手机后重试"));
    });
}
