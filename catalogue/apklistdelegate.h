#ifndef APKLISTDELEGATE_H
#define APKLISTDELEGATE_H

#include <QStyledItemDelegate>

class ApkDownLoadProgressForTable;
class ApkListModel;
class ApkLogoViewForTable;

// Draws the name and download state cells of the application table with one hidden
// instance of each cell widget, set up for the row at hand: a table of thousands of rows
// then costs two widgets instead of two per row.
class ApkListDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    ApkListDelegate(ApkListModel *model, QObject *parent = nullptr);
    ~ApkListDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    ApkListModel *model;
    ApkLogoViewForTable *logoCell;
    ApkDownLoadProgressForTable *stateCell;
};

#endif
