/*
 * Describes each InstallRecord member once, in a table of column name, upload key and member
 * pointer, so storing, uploading and comparing all walk the same list. number and text build
 * entries whose upload key defaults to the column name. The id entry has no upload key and is
 * marked as given by the database. value and setValue reach the member through whichever of the
 * two pointers is set.
 */
#include "records/installrecord.h"

namespace
{
constexpr InstallRecordField number(const char *column, qint32 InstallRecord::*member, const char *uploadKey = nullptr)
{
    // A separate upload key replaces the column name; for example, comboId is sent as combo_id.
    return {column, uploadKey ? uploadKey : column, false, member, nullptr};
}

constexpr InstallRecordField text(const char *column, QString InstallRecord::*member)
{
    return {column, column, false, nullptr, member};
}

// The order here is the stored table's column order. A new member needs an entry here and a larger
// array size.
const std::array<InstallRecordField, 19> fields = {{
    {"id", nullptr, true, &InstallRecord::id, nullptr},
    number("channelId", &InstallRecord::channelId),
    text("city", &InstallRecord::city),
    number("fatherChannelId", &InstallRecord::fatherChannelId),
    text("province", &InstallRecord::province),
    text("region", &InstallRecord::region),
    text("phoneModel", &InstallRecord::phoneModel),
    text("phoneVendor", &InstallRecord::phoneVendor),
    text("imei", &InstallRecord::imei),
    text("mac", &InstallRecord::mac),
    number("comboId", &InstallRecord::comboId, "combo_id"),
    number("appSuccessNum", &InstallRecord::appSuccessNum),
    text("appSuccessIds", &InstallRecord::appSuccessIds),
    text("appSuccessNames", &InstallRecord::appSuccessNames),
    number("appFalseNum", &InstallRecord::appFalseNum),
    text("appFalseIds", &InstallRecord::appFalseIds),
    text("appFalseNames", &InstallRecord::appFalseNames),
    text("createTime", &InstallRecord::createTime),
    text("errorMsg", &InstallRecord::errorMsg),
}};
} // namespace

QVariant InstallRecordField::value(const InstallRecord &record) const
{
    // Numbers go out as int and texts as QString, so the type bound to a statement and the type
    // sent in an upload match.
    return isText() ? QVariant(record.*text) : QVariant(int(record.*number));
}

void InstallRecordField::setValue(InstallRecord &record, const QVariant &value) const
{
    if (isText())
        record.*text = value.toString();
    else
        record.*number = value.toInt();
}

const std::array<InstallRecordField, 19> &installRecordFields()
{
    return fields;
}

QVariantMap installRecordUploadMap(const InstallRecord &record)
{
    QVariantMap map;
    for (const InstallRecordField &field : fields) {
        // Fields without an upload key are left out of the map; in this table that is only the id.
        if (field.uploadKey)
            map.insert(QLatin1String(field.uploadKey), field.value(record));
    }
    return map;
}

bool InstallRecord::operator==(const InstallRecord &other) const
{
    for (const InstallRecordField &field : fields) {
        // Compares through each entry's member pointer, so equality covers exactly the listed
        // members, the id included.
        if (field.isText() ? this->*field.text != other.*field.text : this->*field.number != other.*field.number)
            return false;
    }
    return true;
}
