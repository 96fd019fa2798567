#ifndef INSTALLRECORD_H
#define INSTALLRECORD_H

#include <QMetaType>
#include <QString>

// The record of one install job on one phone, as stored and uploaded.
struct InstallRecord {
    qint32 id = 0; // database id: set when read back, never written
    qint32 channelId = 0;
    QString city;
    qint32 fatherChannelId = 0;
    QString province;
    QString region;
    QString appFalseIds;   // comma-separated resource ids
    QString appFalseNames; // comma-separated names
    QString appSuccessIds;
    QString appSuccessNames;
    qint32 appSuccessNum = 0;
    qint32 appFalseNum = 0;
    QString createTime; // "yyyy-MM-dd hh:mm:ss"
    QString errorMsg;
    QString imei;
    QString mac;
    QString phoneModel;
    QString phoneVendor;
    qint32 comboId = 0; // package id, or -1

    // Field by field, the database id included.
    bool operator==(const InstallRecord &other) const;
    bool operator!=(const InstallRecord &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(InstallRecord)

#endif
