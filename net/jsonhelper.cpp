/*
 * Converts between variant maps and compact JSON text, and writes nothing unless every value,
 * however deeply nested, has a JSON form. serialisable walks lists, maps and hashes recursively
 * before toJson builds the document, and fromJson accepts only text that parses cleanly to one
 * object.
 */
#include "net/jsonhelper.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariantHash>
#include <QVariantList>
#include <cmath>

namespace
{

// The toolkit silently writes null for values it cannot express; we would rather send
// nothing than a document that quietly lost a field.
bool serialisable(const QVariant &value)
{
    if (value.isNull())
        return true;
    switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::Float:
        // Infinities and NaN have no JSON number form: 1.5 passes, while a NaN fails the whole
        // map.
        return std::isfinite(value.toDouble());
    case QMetaType::QVariantList:
        for (const QVariant &item : value.toList()) {
            if (!serialisable(item))
                return false;
        }
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!serialisable(it.value()))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
            if (!serialisable(it.value()))
                return false;
        }
        return true;
    }
    default:
        // Any other type is converted directly, and a null result means the toolkit had no JSON
        // form for it.
        return !QJsonValue::fromVariant(value).isNull();
    }
}

} // namespace

QString toJson(const QVariantMap &map)
{
    if (!serialisable(QVariant(map)))
        return QString();
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

QVariantMap fromJson(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A parse error, or valid JSON whose top level is an array or scalar such as [1,2], gives an
    // empty map, the same as "{}" would.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QVariantMap();
    return document.object().toVariantMap();
}
