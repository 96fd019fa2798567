/*
 * Shows applications as a scrolled grid whose tiles exist only for rows near the viewport.
 * builtTiles maps a list index to its tile, and tiles that scroll away or belong to an old list
 * are parked in spareTiles for reuse. Selection is kept as an ordered list of resourceIds and
 * progress as a map by resourceId, so showInTile can restore both on a reused tile. Resourses,
 * DownLoadIcon and ApkFileWatch signals update the shown records and every tile showing the same
 * id. Each selection change emits signalSelectAppChanged with the full id list.
 */
#include "catalogue/apklistwidget.h"

#include "adb/toolfun.h"

#include "catalogue/apkfilewatch.h"
#include "catalogue/apkview.h"
#include "catalogue/downloadicon.h"
#include "catalogue/filesign.h"
#include "catalogue/metatypes.h"
#include "catalogue/resourses.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>

#include <algorithm>

ApkListWidget::ApkListWidget(QWidget *parent) : QScrollArea(parent), canvas(new QWidget)
{
    registerCatalogueMetaTypes();
    setObjectName(QStringLiteral("ApkListWidget"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    canvas->setObjectName(QStringLiteral("widget_ApkCanvas"));
    setWidget(canvas);
    // One scroll step is a quarter cell: 110 / 4 = 27 pixels in integer division.
    verticalScrollBar()->setSingleStep(cellHeight / 4);
    // Every scroll lays the tiles out again, so tiles are built and parked as rows enter and leave
    // the view.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ApkListWidget::layoutTiles);

    // Queued connections, so these handlers run later from this widget's thread event loop rather
    // than inside the emitter's call.
    connect(Resourses::instance(), &Resourses::signalDownloadOneApkFinished, this,
            &ApkListWidget::slotApkDownloadFinished, Qt::QueuedConnection);
    connect(Resourses::instance(), &Resourses::signalDownloadOneApkProgress, this,
            &ApkListWidget::soltDownloadOneApkProgress, Qt::QueuedConnection);
    connect(DownLoadIcon::instance(), &DownLoadIcon::signalDownloadedIcon, this, &ApkListWidget::slotSetOneApk,
            Qt::QueuedConnection);
    connect(ApkFileWatch::instance(), &ApkFileWatch::signalApkFileRemoved, this, &ApkListWidget::slotApkFileRemoved,
            Qt::QueuedConnection);
}

void ApkListWidget::setApkList(const QList<Apk> &apks)
{
    // Old tiles are parked, not deleted; layoutTiles takes them back for the new list.
    for (ApkView *tile : qAsConst(builtTiles)) {
        tile->hide();
        spareTiles.append(tile);
    }
    builtTiles.clear();
    shown = apks;
    // Ceiling division, e.g. 13 applications in 6 columns give (13 + 5) / 6 = 3 rows, so the
    // canvas is 330 pixels high.
    const int rows = (shown.size() + columns - 1) / columns;
    canvas->resize(viewport()->width(), rows * cellHeight);
    // If the bar is already at 0, valueChanged does not fire, so layoutTiles is also called
    // directly.
    verticalScrollBar()->setValue(0);
    layoutTiles();
}

QList<Apk> ApkListWidget::selectedApks() const
{
    QList<Apk> result;
    if (selectedIds.isEmpty())
        return result;
    // The result follows catalogue order, not the order of selection, and a selected id that is
    // not in the catalogue drops out.
    const QSet<int> wanted(selectedIds.cbegin(), selectedIds.cend());
    const QList<Apk> all = catalogueApps();
    for (const Apk &apk : all) {
        if (wanted.contains(apk.resourceId))
            result.append(apk);
    }
    return result;
}

QList<Apk> ApkListWidget::catalogueApps()
{
    return ToolFun::distinctApks(Resourses::instance()->packagesOfType(AnyPackage));
}

bool ApkListWidget::fileMissing(int index) const
{
    // A built tile already knows from setApk whether the file is there; otherwise checkApkFile is
    // asked directly.
    if (ApkView *tile = builtTiles.value(index))
        return !tile->isDownloaded();
    return !checkApkFile(shown.at(index), false);
}

void ApkListWidget::selectAll()
{
    bool changed = false;
    // The set gives fast lookups while the ordered list is appended. Updating the set inside the
    // loop adds an id listed twice only once.
    QSet<int> selected(selectedIds.cbegin(), selectedIds.cend());
    for (int i = 0; i < shown.size(); ++i) {
        const int id = shown.at(i).resourceId;
        if (selected.contains(id) || fileMissing(i))
            continue;
        selected.insert(id);
        selectedIds.append(id);
        changed = true;
    }
    // setSelected(true) refuses tiles whose file is missing, so marking every tile is enough. With
    // notify off, no per-tile signal is sent, and only the one signal below goes out.
    for (ApkView *tile : qAsConst(builtTiles))
        tile->setSelected(true, false);
    if (changed)
        emit signalSelectAppChanged(selectedIds);
}

void ApkListWidget::selectInvert()
{
    bool changed = false;
    QSet<int> selected(selectedIds.cbegin(), selectedIds.cend());
    QSet<int> handled; // an application listed twice flips once
    for (int i = 0; i < shown.size(); ++i) {
        const int id = shown.at(i).resourceId;
        if (handled.contains(id))
            continue;
        handled.insert(id);
        // Only ids in the shown list flip; selections made under another category or search stay
        // as they are.
        if (selected.contains(id)) {
            selected.remove(id);
            selectedIds.removeAll(id);
            changed = true;
        } else if (!fileMissing(i)) {
            selected.insert(id);
            selectedIds.append(id);
            changed = true;
        }
    }
    // Tiles are re-marked from the set, and tiles without a file still refuse to be selected.
    for (ApkView *tile : qAsConst(builtTiles))
        tile->setSelected(selected.contains(tile->apk().resourceId), false);
    if (changed)
        emit signalSelectAppChanged(selectedIds);
}

ApkView *ApkListWidget::tileFor(int resourceId) const
{
    // Only tiles on screen are searched. When an application is shown twice, either of its tiles
    // may be returned, because QHash order is unspecified.
    for (ApkView *tile : builtTiles) {
        if (tile->apk().resourceId == resourceId)
            return tile;
    }
    return nullptr;
}

QList<ApkView *> ApkListWidget::tiles() const
{
    // QHash keeps no order, so the indexes are sorted to give the tiles in list order.
    QList<int> indexes = builtTiles.keys();
    std::sort(indexes.begin(), indexes.end());
    QList<ApkView *> result;
    for (int index : qAsConst(indexes))
        result.append(builtTiles.value(index));
    return result;
}

void ApkListWidget::slotSetOneApk(Apk apk, bool result)
{
    // Every occurrence in the shown list is updated, so a tile built later by scrolling shows the
    // new record.
    for (int i = 0; i < shown.size(); ++i) {
        if (shown.at(i).resourceId == apk.resourceId)
            shown[i] = apk;
    }
    for (auto it = builtTiles.cbegin(); it != builtTiles.cend(); ++it) {
        if (it.value()->apk().resourceId == apk.resourceId)
            // After a failed download the icon is not asked for again at once: the next
            // showing of the list does, so a dead icon address cannot loop.
            showInTile(it.value(), apk, result);
    }
}

void ApkListWidget::slotApkDownloadFinished(Apk apk, bool result)
{
    // The stored progress is dropped, so a tile whose file is still missing shows 0.
    progressById.remove(apk.resourceId);
    slotSetOneApk(apk, result);
}

void ApkListWidget::slotApkFileRemoved(Apk apk)
{
    // removeAll's count tells whether the id was selected; the signal goes out only then.
    const bool wasSelected = selectedIds.removeAll(apk.resourceId) > 0;
    for (int i = 0; i < shown.size(); ++i) {
        if (shown.at(i).resourceId == apk.resourceId) {
            if (ApkView *tile = builtTiles.value(i))
                showInTile(tile, shown.at(i), false);
        }
    }
    if (wasSelected)
        emit signalSelectAppChanged(selectedIds);
}

void ApkListWidget::soltDownloadOneApkProgress(Apk apk, int val)
{
    // The percent is kept so that a tile scrolled into view later starts at the current value.
    progressById.insert(apk.resourceId, val);
    for (ApkView *tile : qAsConst(builtTiles)) {
        if (tile->apk().resourceId == apk.resourceId)
            tile->setProgress(val);
    }
}

void ApkListWidget::slotSelectApkList(int id, bool selected)
{
    // Removing before appending keeps ids unique, and re-selecting an id moves it to the end.
    selectedIds.removeAll(id);
    if (selected)
        selectedIds.append(id);
    // The same application may be on screen twice (a search can list it once only, but
    // a category may repeat it); keep its tiles alike.
    for (ApkView *tile : qAsConst(builtTiles)) {
        if (tile->apk().resourceId == id)
            tile->setSelected(selected, false);
    }
    emit signalSelectAppChanged(selectedIds);
}

void ApkListWidget::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // Only the width follows the viewport; the height still comes from the row count set in
    // setApkList.
    canvas->resize(viewport()->width(), canvas->height());
    layoutTiles();
}

ApkView *ApkListWidget::takeTile()
{
    // A reused tile keeps the connection made when it was created, so only new tiles are
    // connected.
    if (!spareTiles.isEmpty())
        return spareTiles.takeLast();
    auto *tile = new ApkView(canvas);
    connect(tile, &ApkView::signalSelectStatusChanged, this, &ApkListWidget::slotSelectApkList);
    return tile;
}

void ApkListWidget::showInTile(ApkView *tile, const Apk &apk, bool requestMissingIcon)
{
    tile->setApk(apk, requestMissingIcon);
    // notify is off because this restores stored state and is not a user choice.
    tile->setSelected(selectedIds.contains(apk.resourceId), false);
    if (!tile->isDownloaded())
        tile->setProgress(progressById.value(apk.resourceId, 0));
}

void ApkListWidget::layoutTiles()
{
    const int rows = (shown.size() + columns - 1) / columns;
    const int top = verticalScrollBar()->value();
    // One extra row above and one below the visible ones are built. E.g. top 250 with a viewport
    // 330 high gives firstRow max(0, 2 - 1) = 1 and lastRow 580 / 110 + 1 = 6, capped at rows - 1,
    // so indexes 6 to 41 are built.
    const int firstRow = std::max(0, top / cellHeight - 1);
    const int lastRow = std::min(rows - 1, (top + viewport()->height()) / cellHeight + 1);
    const int first = firstRow * columns;
    const int last = std::min(static_cast<int>(shown.size()), (lastRow + 1) * columns); // one past

    for (auto it = builtTiles.begin(); it != builtTiles.end();) {
        // Tiles outside the range are hidden and parked for reuse.
        if (it.key() < first || it.key() >= last) {
            it.value()->hide();
            spareTiles.append(it.value());
            it = builtTiles.erase(it);
        } else {
            ++it;
        }
    }
    // Centres the 660-pixel block of six cells, then adds (110 - 100) / 2 = 5 pixels to centre
    // each 100-pixel tile in its cell. E.g. a 700-pixel viewport gives 20 + 5 = 25.
    const int left = std::max(0, (viewport()->width() - columns * cellWidth) / 2) + (cellWidth - 100) / 2;
    for (int index = first; index < last; ++index) {
        ApkView *tile = builtTiles.value(index);
        if (!tile) {
            tile = takeTile();
            builtTiles.insert(index, tile);
            // Only newly placed tiles are filled, so tiles kept from the last layout do not ask
            // for icons again on every scroll.
            showInTile(tile, shown.at(index), true);
        }
        tile->move(left + (index % columns) * cellWidth, (index / columns) * cellHeight + (cellHeight - 100) / 2);
        tile->show();
    }
}
