/*
 * Builds the install-history page: a figures grid for today and for the chosen dates, a chart of
 * recent daily installs, a filter row with dates and a search field, the paged history table, and
 * a CSV export with a progress bar. The constructor only lays out widgets. ensureLoaded, run on
 * first show or first use, creates the model and the exporter, sets the default dates and connects
 * the filter, so each public entry point calls it first. Search typing is debounced by
 * searchTimer, and history changes from other threads restart figuresTimer, so the figures are
 * reread once the changes pause.
 */
#include "records/managewidget.h"

#include "app/messagedialog.h"
#include "records/daychart.h"
#include "records/historyexport.h"
#include "records/installhistory.h"
#include "records/installhistorymodel.h"

#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

ManageWidget::ManageWidget(QWidget *parent, InstallHistory *store)
    : QWidget(parent), history(store), dayChart(new DayChart), dateFrom(new QDateEdit), dateTo(new QDateEdit),
      searchEdit(new QLineEdit), exportButton(new QPushButton), tableView(new QTableView), countLabel(new QLabel),
      keepLabel(new QLabel), exportProgress(new QProgressBar), searchTimer(new QTimer(this)),
      figuresTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("ManageWidget"));
    setAttribute(Qt::WA_StyledBackground);

    // Figures: a row for today and one for the chosen days.
    auto *figures = new QFrame;
    figures->setObjectName(QStringLiteral("frame_Figures"));
    auto *grid = new QGridLayout(figures);
    grid->setContentsMargins(10, 6, 10, 6);
    grid->setHorizontalSpacing(12);
    const QStringList heads{tr("服务手机"), tr("安装应用"), tr("安装失败"), tr("未上传记录")};
    // Four figure columns start at grid column 1, leaving column 0 for the row titles.
    for (int column = 0; column < 4; ++column) {
        auto *head = new QLabel(heads.at(column));
        head->setProperty("figureHead", true);
        head->setAlignment(Qt::AlignCenter);
        grid->addWidget(head, 0, column + 1);
    }
    const QStringList rows{tr("今日"), tr("所选日期")};
    const QStringList names{QStringLiteral("Phones"), QStringLiteral("Installed"), QStringLiteral("Failed"),
                            QStringLiteral("NotUploaded")};
    for (int row = 0; row < 2; ++row) {
        auto *title = new QLabel(rows.at(row));
        title->setProperty("figureHead", true);
        grid->addWidget(title, row + 1, 0);
        for (int column = 0; column < 4; ++column) {
            auto *value = new QLabel(QStringLiteral("0"));
            // Each value label's name combines its row and its figure, for example
            // label_TodayPhones or label_RangeNotUploaded.
            value->setObjectName((row == 0 ? QStringLiteral("label_Today") : QStringLiteral("label_Range")) +
                                 names.at(column));
            value->setProperty("figure", true);
            value->setAlignment(Qt::AlignCenter);
            grid->addWidget(value, row + 1, column + 1);
            (row == 0 ? todayLabels : rangeLabels)[column] = value;
        }
    }
    dayChart->setTitle(tr("近%1天每日安装应用数").arg(chartDays));
    dayChart->setMinimumWidth(280);

    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(figures, 3);
    top->addWidget(dayChart, 2);

    // Filter row.
    dateFrom->setObjectName(QStringLiteral("dateEdit_From"));
    dateTo->setObjectName(QStringLiteral("dateEdit_To"));
    for (QDateEdit *edit : {dateFrom, dateTo}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    searchEdit->setObjectName(QStringLiteral("lineEdit_Search"));
    searchEdit->setPlaceholderText(tr("搜索 IMEI尾号 / 型号 / 应用名"));
    searchEdit->setClearButtonEnabled(true);
    searchEdit->setMaxLength(64);
    exportButton->setObjectName(QStringLiteral("pushButton_Export"));
    exportButton->setProperty("look", QStringLiteral("primary"));
    exportButton->setText(tr("导出CSV"));
    exportButton->setCursor(Qt::PointingHandCursor);
    auto *filterRow = new QHBoxLayout;
    filterRow->setSpacing(6);
    filterRow->addWidget(new QLabel(tr("日期")));
    filterRow->addWidget(dateFrom);
    filterRow->addWidget(new QLabel(tr("至")));
    filterRow->addWidget(dateTo);
    filterRow->addWidget(searchEdit, 1);
    filterRow->addWidget(exportButton);

    tableView->setObjectName(QStringLiteral("tableView_History"));
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView->setAlternatingRowColors(false);
    tableView->setWordWrap(false);
    tableView->setTextElideMode(Qt::ElideRight);
    tableView->verticalHeader()->hide();
    tableView->verticalHeader()->setDefaultSectionSize(26);
    // Fixed widths: sizing columns to their contents would read every row.
    tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    tableView->horizontalHeader()->setStretchLastSection(true);
    tableView->horizontalHeader()->setMinimumSectionSize(40);
    tableView->horizontalHeader()->setDefaultSectionSize(56);
    tableView->horizontalHeader()->setHighlightSections(false);

    countLabel->setObjectName(QStringLiteral("label_Count"));
    keepLabel->setObjectName(QStringLiteral("label_Keep"));
    exportProgress->setObjectName(QStringLiteral("progressBar_Export"));
    exportProgress->setFixedWidth(220);
    exportProgress->setFormat(tr("正在导出 %v / %m"));
    exportProgress->hide();
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(countLabel);
    bottom->addSpacing(16);
    bottom->addWidget(keepLabel);
    bottom->addStretch(1);
    bottom->addWidget(exportProgress);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(8, 8, 8, 6);
    page->setSpacing(8);
    page->addLayout(top);
    page->addLayout(filterRow);
    page->addWidget(tableView, 1);
    page->addLayout(bottom);
    figures->setFixedHeight(112);
    dayChart->setFixedHeight(112);

    // Typing restarts a single-shot timer, so the table is filtered once the typing pauses for
    // searchDelayMs. The figures likewise wait 500 ms after the last change.
    searchTimer->setSingleShot(true);
    searchTimer->setInterval(searchDelayMs);
    figuresTimer->setSingleShot(true);
    figuresTimer->setInterval(500);
    connect(searchTimer, &QTimer::timeout, this, [this] { applyFilter(false); });
    connect(figuresTimer, &QTimer::timeout, this, &ManageWidget::refreshFigures);
    // qOverload picks the start overload that takes no arguments, so each keystroke restarts the
    // full delay.
    connect(searchEdit, &QLineEdit::textChanged, searchTimer, qOverload<>(&QTimer::start));
    connect(exportButton, &QPushButton::clicked, this, &ManageWidget::on_pushButton_Export_clicked);
}

void ManageWidget::ensureLoaded()
{
    // Runs only once, because the model's existence marks the page as loaded.
    if (historyModel)
        return;
    // When no store was passed in, the process-wide history is used; it is created on first use.
    if (!history)
        history = installHistory();
    keepLabel->setText(tr("本机保留最近%1天的安装记录").arg(InstallHistory::keepDays()));

    historyModel = new InstallHistoryModel(history, this);
    tableView->setModel(historyModel);
    connect(historyModel, &QAbstractItemModel::rowsInserted, this, &ManageWidget::showCount);
    // Seven columns in the page's width, no sideways scrolling: long texts end in "…" and
    // show whole in their tool tips.
    const int widths[] = {90, 110, 124, 72, 112, 104};
    for (int column = 0; column < InstallHistoryModel::UploadColumn; ++column)
        tableView->setColumnWidth(column, widths[column]);
    exporter = new HistoryExport(history, this);
    connect(exporter, &HistoryExport::signalProgress, this, &ManageWidget::slotExportProgress);
    connect(exporter, &HistoryExport::signalFinished, this, &ManageWidget::slotExportFinished);
    // Sessions add entries from their own threads.
    connect(history, &InstallHistory::signalEntryAdded, figuresTimer, qOverload<>(&QTimer::start),
            Qt::QueuedConnection);
    // Upload-state changes alter the not-uploaded figure, so they restart the delay too.
    connect(history, &InstallHistory::signalUploadStateChanged, figuresTimer, qOverload<>(&QTimer::start),
            Qt::QueuedConnection);

    const QDate now = QDate::currentDate();
    // The date edits' signals stay blocked until this function returns, so the default dates
    // trigger no filtering of their own; the single applyFilter at the end does it.
    const QSignalBlocker blockFrom(dateFrom);
    const QSignalBlocker blockTo(dateTo);
    // The default range spans keepDays days ending today; with 90 days, it starts 89 days before
    // today.
    dateFrom->setDate(now.addDays(1 - InstallHistory::keepDays()));
    dateTo->setDate(now);
    connect(dateFrom, &QDateEdit::dateChanged, this, [this](const QDate &from) {
        // Keeps from no later than to by moving the other edit. That edit's signals are blocked,
        // so its own handler does not filter a second time.
        if (dateTo->date() < from) {
            const QSignalBlocker block(dateTo);
            dateTo->setDate(from);
        }
        applyFilter();
    });
    connect(dateTo, &QDateEdit::dateChanged, this, [this](const QDate &to) {
        // Remembered so that showEvent can move a range that ends today forward after midnight.
        rangeEndsToday = to == QDate::currentDate();
        if (dateFrom->date() > to) {
            const QSignalBlocker block(dateFrom);
            dateFrom->setDate(to);
        }
        applyFilter();
    });
    applyFilter();
}

bool ManageWidget::isExporting() const
{
    return exporter && exporter->isRunning();
}

void ManageWidget::setDateRange(const QDate &from, const QDate &to)
{
    // Both edits are set under blockers and the table is filtered once, instead of once for each
    // edit through its handler.
    ensureLoaded();
    const QSignalBlocker blockFrom(dateFrom);
    const QSignalBlocker blockTo(dateTo);
    dateFrom->setDate(from);
    dateTo->setDate(to);
    rangeEndsToday = to == QDate::currentDate();
    applyFilter();
}

void ManageWidget::setSearchText(const QString &text)
{
    ensureLoaded();
    searchEdit->setText(text);
    // setText only starts the search delay, so this filters at once. datesChanged is false, so the
    // figures are not reread.
    applyFilter(false);
}

void ManageWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    ensureLoaded();
    // Left open overnight: a range that ended today moves on to the new day.
    if (rangeEndsToday && dateTo->date() != QDate::currentDate()) {
        const QSignalBlocker block(dateTo);
        dateTo->setDate(QDate::currentDate());
        applyFilter();
    } else {
        // Otherwise only the figures are reread, since entries may have changed while the page was
        // hidden.
        refreshFigures();
    }
}

void ManageWidget::applyFilter(bool datesChanged)
{
    // Stopping the timer keeps a pending search from filtering a second time.
    searchTimer->stop();
    // Before ensureLoaded there is no model and no default range to filter by.
    if (!historyModel)
        return;
    // The filter is built from the from date, the to date and the search text.
    historyModel->setFilter({dateFrom->date(), dateTo->date(), searchEdit->text()});
    showCount();
    // After the table's first paint: the figures read the whole range.
    if (datesChanged)
        QTimer::singleShot(0, this, &ManageWidget::refreshFigures);
}

void ManageWidget::showCount()
{
    countLabel->setText(tr("共%1条记录").arg(historyModel->totalCount()));
}

void ManageWidget::showFigures(QLabel *const labels[4], const HistoryFigures &figures)
{
    labels[0]->setText(QString::number(figures.phones));
    labels[1]->setText(QString::number(figures.appsInstalled));
    labels[2]->setText(QString::number(figures.appsFailed));
    labels[3]->setText(QString::number(figures.notUploaded));
}

void ManageWidget::refreshFigures()
{
    // Stopped, so that a pending timeout does not reread what is being read now.
    figuresTimer->stop();
    if (!historyModel)
        return;
    const QDate now = QDate::currentDate();
    // Today's figures and the chosen range's figures are read separately, even when the range is
    // only today.
    today = history->figures(now, now);
    range = history->figures(dateFrom->date(), dateTo->date());
    showFigures(todayLabels, today);
    showFigures(rangeLabels, range);
    // The chart always covers chartDays days ending today, whatever the filter says.
    dayChart->setValues(history->installsPerDay(now.addDays(1 - chartDays), now), now);
}

void ManageWidget::on_pushButton_Export_clicked()
{
    ensureLoaded();
    // While an export runs, the button cancels it. Its label changes in exportTo and changes back
    // when the export finishes.
    if (exporter->isRunning()) {
        exporter->cancel();
        return;
    }
    // Suggests a file with a timestamp in the documents folder, or in the home folder when there
    // is no documents folder.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    const QString suggested =
        folder + QStringLiteral("/安装记录_%1.csv")
                     .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")));
    const QString path = QFileDialog::getSaveFileName(this, tr("导出安装记录"), suggested, tr("CSV 文件 (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty())
        exportTo(path);
}

void ManageWidget::exportTo(const QString &path)
{
    ensureLoaded();
    // A second export request is ignored while one is still running.
    if (exporter->isRunning())
        return;
    // Kept for the finishing message and the signal sent afterwards.
    exportPath = path;
    // A range of 0 to 0 shows a busy bar until the first progress report brings a total.
    exportProgress->setRange(0, 0);
    exportProgress->setValue(0);
    exportProgress->show();
    exportButton->setText(tr("取消导出"));
    // Exports the model's current filter, so the file matches what the table shows.
    exporter->start(historyModel->filter(), path);
}

void ManageWidget::slotExportProgress(int written, int total)
{
    // A total of at least 1 keeps the bar determinate when nothing matches.
    exportProgress->setRange(0, std::max(1, total));
    exportProgress->setValue(written);
}

void ManageWidget::slotExportFinished(bool ok, int written, QString message)
{
    exportProgress->hide();
    exportButton->setText(tr("导出CSV"));
    MessageDialog dialog(window());
    // On failure, the exporter's message is shown unchanged.
    dialog.setText(ok ? tr("已导出%1条安装记录到：\n%2").arg(written).arg(QDir::toNativeSeparators(exportPath))
                      : message);
    dialog.exec();
    // Emitted only after the dialog is closed, because exec blocks until then.
    emit signalExportFinished(ok, written, exportPath);
}
