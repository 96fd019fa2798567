#include "records/installrecord.h"

bool InstallRecord::operator==(const InstallRecord &other) const
{
    return id == other.id && channelId == other.channelId && city == other.city &&
           fatherChannelId == other.fatherChannelId && province == other.province && region == other.region &&
           appFalseIds == other.appFalseIds && appFalseNames == other.appFalseNames &&
           appSuccessIds == other.appSuccessIds && appSuccessNames == other.appSuccessNames &&
           appSuccessNum == other.appSuccessNum && appFalseNum == other.appFalseNum && createTime == other.createTime &&
           errorMsg == other.errorMsg && imei == other.imei && mac == other.mac && phoneModel == other.phoneModel &&
           phoneVendor == other.phoneVendor && comboId == other.comboId;
}
