/*
 * Paints the application table. Columns other than name and state go to the default delegate. For
 * those two, one hidden widget is filled from the model for the row, rendered into a pixmap and
 * drawn over the styled row background. The constructor creates the widgets without a parent, so
 * the destructor deletes them.
 */
#include "catalogue/apklistdelegate.h"

#include "catalogue/apkdownloadprogressfortable.h"
#include "catalogue/apklistmodel.h"
#include "catalogue/apklogoviewfortable.h"
#include "catalogue/appicon.h"

#include <QApplication>
#include <QPainter>

ApkListDelegate::ApkListDelegate(ApkListModel *apkModel, QObject *parent)
    : QStyledItemDelegate(parent), model(apkModel), logoCell(new ApkLogoViewForTable),
      stateCell(new ApkDownLoadProgressForTable)
{
    // With this attribute the parentless widgets can be rendered without ever appearing as
    // top-level windows.
    logoCell->setAttribute(Qt::WA_DontShowOnScreen);
    stateCell->setAttribute(Qt::WA_DontShowOnScreen);
}

ApkListDelegate::~ApkListDelegate()
{
    delete logoCell;
    delete stateCell;
}

void ApkListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int column = index.column();
    if (column != ApkListModel::NameColumn && column != ApkListModel::StateColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's background (selection, hover) first, then the cell widget over it.
    QStyleOptionViewItem background = option;
    // Text and icon are cleared so the style draws only the selection and hover background, not
    // the default text under the widget.
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget *view = option.widget;
    QStyle *style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, view);

    const int row = index.row();
    QWidget *cell;
    if (column == ApkListModel::NameColumn) {
        const Apk &apk = model->apkAt(row);
        logoCell->setChecked(model->isChecked(row));
        logoCell->setName(apk.resourceName.isEmpty() ? ApkLogoViewForTable::tr("未知应用") : apk.resourceName);
        // takeIconRequest is true only the first time a row is drawn, so the icon is asked for
        // once per row and list; later paints pass false.
        logoCell->setIcon(AppIcon::icon(apk, model->takeIconRequest(row)));
        cell = logoCell;
    } else {
        // A row in StateUnknown is resolved here by downloadState through the file check, so the
        // first paint of a row can touch the disk.
        if (model->downloadState(row) == ApkListModel::Downloading)
            stateCell->setProgress(model->progress(row));
        else
            stateCell->setDownloaded(model->downloadState(row) == ApkListModel::Downloaded);
        cell = stateCell;
    }
    cell->resize(option.rect.size());
    // Rendered off to the side first: the painter of a view carries the viewport's own
    // offsets, which render() would apply a second time.
    QPixmap image(option.rect.size() * painter->device()->devicePixelRatioF());
    image.setDevicePixelRatio(painter->device()->devicePixelRatioF());
    image.fill(Qt::transparent);
    cell->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->drawPixmap(option.rect.topLeft(), image);
}
