#ifndef INSTALLRECORD_H
#define INSTALLRECORD_H

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <array>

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

// One member of InstallRecord as the store and the upload see it. The column name is also the
// statement's bind name (":" + column); the upload key differs from it for the package id only.
struct InstallRecordField {
    const char *column;
    const char *uploadKey;         // nullptr: kept local
    bool databaseId;               // given by the database: never bound, never sent
    qint32 InstallRecord::*number; // exactly one of number and text is set
    QString InstallRecord::*text;

    bool isText() const { return text != nullptr; }
    // Integers as int, texts as QString: the types the statements bind and the upload sends.
    QVariant value(const InstallRecord &record) const;
    void setValue(InstallRecord &record, const QVariant &value) const;
};

// Every member of InstallRecord once, in the column order of the stored table, which is also
// the order of the columns that the record select reads.
const std::array<InstallRecordField, 19> &installRecordFields();

// The record as one member of an upload's "localPhoneLogs".
QVariantMap installRecordUploadMap(const InstallRecord &record);

#endif
