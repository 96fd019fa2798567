#ifndef APKLISTWIDGET_H
#define APKLISTWIDGET_H

#include "catalogue/apk.h"

#include <QHash>
#include <QList>
#include <QScrollArea>
#include <QVector>

class ApkView;

// The application grid: six tiles a row. A catalogue can hold thousands of applications,
// so tiles exist only for the rows on screen (and one row either side) and are reused
// as the grid scrolls; everything else (selection, progress) is kept by resourceId.
// The selection outlives changes of the shown list, so a choice made under one category
// or search is still installed from another.
class ApkListWidget : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int columns = 6;
    static constexpr int cellWidth = 110;
    static constexpr int cellHeight = 110;

    explicit ApkListWidget(QWidget *parent = nullptr);

    // Shows the list, in order; the selection stays as it is.
    void setApkList(const QList<Apk> &apks);
    const QList<Apk> &shownApks() const { return shown; }
    QList<int> selectedIdList() const { return selectedIds; }
    // The selected records of the catalogue's applications, in catalogue order.
    QList<Apk> selectedApks() const;
    // Resourses::allApks() without its log line per application: searches and the
    // install button walk all applications each time, and thousands of log lines per
    // search cost more than the search itself (and swell the log).
    static QList<Apk> catalogueApps();

    void selectAll();
    void selectInvert();

    // The tile that shows this application now, or nullptr when it is off screen.
    ApkView *tileFor(int resourceId) const;
    // The tiles on screen, in list order.
    QList<ApkView *> tiles() const;

signals:
    void signalSelectAppChanged(QList<int> ids);

public slots:
    void slotSetOneApk(Apk apk, bool result);
    void soltDownloadOneApkProgress(Apk apk, int val);
    void slotSelectApkList(int id, bool selected);

private slots:
    void slotApkDownloadFinished(Apk apk, bool result);
    // A check deleted the file: the application can no longer be selected.
    void slotApkFileRemoved(Apk apk);
    void layoutTiles();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    ApkView *takeTile();
    void showInTile(ApkView *tile, const Apk &apk, bool requestMissingIcon);
    bool fileMissing(int index) const;

    QWidget *canvas;
    QList<Apk> shown;
    QList<int> selectedIds;
    QHash<int, int> progressById;     // resourceId -> percent of a download under way
    QHash<int, ApkView *> builtTiles; // list index -> tile on screen
    QVector<ApkView *> spareTiles;
};

#endif
