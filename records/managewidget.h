#ifndef MANAGEWIDGET_H
#define MANAGEWIDGET_H

#include "records/historyentry.h"

#include <QDate>
#include <QWidget>

class DayChart;
class HistoryExport;
class InstallHistory;
class InstallHistoryModel;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;

// The management tab: the day figures (today and the chosen days), installs per day over the
// last 30 days, and the install history as a table with a search, a date range and export.
// The history is opened when the tab is first shown, not when the window is built.
class ManageWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int chartDays = 30;
    static constexpr int searchDelayMs = 250;

    // history: the store to show; nullptr takes the process-wide one.
    explicit ManageWidget(QWidget *parent = nullptr, InstallHistory *history = nullptr);

    InstallHistoryModel *model() const { return historyModel; }
    QTableView *table() const { return tableView; }
    DayChart *chart() const { return dayChart; }
    // The figures on show: today, and the chosen days.
    HistoryFigures todayFigures() const { return today; }
    HistoryFigures rangeFigures() const { return range; }
    bool isExporting() const;

    void setDateRange(const QDate &from, const QDate &to);
    void setSearchText(const QString &text);
    // Exports the rows of the current filter to path; the outcome is shown in a message.
    void exportTo(const QString &path);

signals:
    // After the outcome of an export has been shown to the user.
    void signalExportFinished(bool ok, int written, QString path);

public slots:
    void on_pushButton_Export_clicked();

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    // datesChanged: the range figures follow the dates, not the search text.
    void applyFilter(bool datesChanged = true);
    void refreshFigures();
    void showCount();
    void slotExportProgress(int written, int total);
    void slotExportFinished(bool ok, int written, QString message);

private:
    void ensureLoaded();
    void showFigures(QLabel *const labels[4], const HistoryFigures &figures);

    InstallHistory *history;
    InstallHistoryModel *historyModel = nullptr;
    HistoryExport *exporter = nullptr;
    QString exportPath;
    HistoryFigures today;
    HistoryFigures range;
    // The last day of the range follows the calendar until the user picks another one.
    bool rangeEndsToday = true;

    QLabel *todayLabels[4];
    QLabel *rangeLabels[4];
    DayChart *dayChart;
    QDateEdit *dateFrom;
    QDateEdit *dateTo;
    QLineEdit *searchEdit;
    QPushButton *exportButton;
    QTableView *tableView;
    QLabel *countLabel;
    QLabel *keepLabel;
    QProgressBar *exportProgress;
    QTimer *searchTimer;
    QTimer *figuresTimer;
};

#endif
