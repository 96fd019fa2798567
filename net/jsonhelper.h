#ifndef JSONHELPER_H
#define JSONHELPER_H

#include <QString>
#include <QVariantMap>

// JSON text <-> variant map for every exchange and file of the program. Objects come out
// with their members in ascending key order, as the variant map keeps them.

// Compact JSON text of the map; empty when a value has no JSON form (a custom type, NaN).
QString toJson(const QVariantMap &map);
// The members of a JSON object; an empty map for anything that is not one object.
QVariantMap fromJson(const QString &text);

#endif
