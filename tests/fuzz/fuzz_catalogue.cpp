// Catalogue JSON: the server's package and category replies and the two catalogue files.
#include "fuzztarget.h"

#include "app/paths.h"
#include "catalogue/apkpaths.h"
#include "catalogue/resourses.h"
#include "net/jsonhelper.h"

#include <QDir>

#include <limits>

namespace
{

// Writes the packages through packagesToMap and toJson, so two package lists can be compared by
// their text instead of field by field.
QString catalogueText(const QList<Package> &packages)
{
    return toJson(packagesToMap(packages));
}

// A path the catalogue gives for a server's value lies inside the data directory, or is empty.
void requireInsideDataDir(const QString &path)
{
    // An empty path passes without any check.
    if (path.isEmpty())
        return;
    // The trailing '/' makes a sibling such as "/d-x/a.apk" fail for data directory "/d".
    // cleanPath resolves "..", so "/d/../e/a.apk" becomes "/e/a.apk" and fails too.
    const QString root = QDir::cleanPath(QDir::fromNativeSeparators(AppPaths::dataDir())) + QLatin1Char('/');
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    fuzzRequire(clean.startsWith(root), "a store path outside the data directory");
    // A path may not be the "apps" or "others" folder itself, even though it lies inside the root.
    fuzzRequire(clean != QDir::cleanPath(root + QStringLiteral("apps")) &&
                    clean != QDir::cleanPath(root + QStringLiteral("others")),
                "a store path that names a store folder itself");
}

} // namespace

QUORVEL_FUZZ_TARGET(catalogue)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    // The same bytes as both catalogue files, read the way start-up reads them.
    writeFuzzFile(QStringLiteral("res.json"), bytes);
    writeFuzzFile(QStringLiteral("userRes.json"), bytes);
    // The constructor loads the two files written above, so it has to come after both writes.
    Resourses catalogue;

    const QVariantMap root = fromJson(QString::fromUtf8(bytes));
    // Runs every mode from SystemPackage to AnyPackage in turn. Only AnyPackage keeps packages of
    // any type.
    for (int mode = SystemPackage; mode <= AnyPackage; ++mode) {
        const QList<Package> packages = catalogue.parsePackages(root, mode);
        for (const Package &package : packages) {
            fuzzRequire(mode == AnyPackage || package.type == mode, "a package of another type than its list");
            for (const Apk &apk : package.apks) {
                requireInsideDataDir(apkFilePath(apk));
                requireInsideDataDir(apkTempPath(apk));
                requireInsideDataDir(logoFilePath(apk));
            }
        }
        // What we write we must read back the same.
        const QString written = catalogueText(packages);
        // Rereads with AnyPackage so that no type filter drops a package that was written.
        const QList<Package> reread = catalogue.parsePackages(fromJson(written), AnyPackage);
        fuzzRequire(catalogueText(reread) == written, "a catalogue changes when written and read again");
    }

    const QString fileText = catalogueText(catalogue.parsePackages(root, AnyPackage));
    // systemPackages may be empty, for example when nothing was loaded from res.json. Otherwise it
    // must match the in-memory parse of the same bytes.
    fuzzRequire(catalogue.systemPackages.isEmpty() || catalogueText(catalogue.systemPackages) == fileText,
                "res.json read from disk differs from the same text read in memory");
    for (const Package &package : qAsConst(catalogue.userPackages))
        fuzzRequire(package.type == UserPackage, "a package of userRes.json that is not a user package");

    // The operations the views run on whatever was loaded.
    const QList<Apk> all = catalogue.allApks();
    // The search result is not used; the call only has to run without crashing.
    catalogue.searchApks(QStringLiteral("a"));
    if (!all.isEmpty())
        catalogue.packageById(all.first().combo_id);
    const int before = catalogue.userPackages.size();
    // mid(0, 3) takes at most three apks, and fewer or none when the catalogue holds fewer.
    const int id = catalogue.addUserPackage(QStringLiteral("fuzz"), all.mid(0, 3));
    // -1 means the package was refused.
    if (id != -1) {
        fuzzRequire(id >= Resourses::firstUserPackageId, "a user package id below the user range");
        // Each of the first `before` user packages must have an id below the new one.
        for (int i = 0; i < before; ++i)
            fuzzRequire(catalogue.userPackages.at(i).id < id, "a new user package id that is not the largest");
        fuzzRequire(catalogue.editUserPackage(id, QStringLiteral("renamed"), all.mid(0, 1)) == id,
                    "editing a new package");
        fuzzRequire(catalogue.deleteUserPackage(id) == id, "deleting a new package");
    } else {
        // A refusal is accepted only when the list is full, or when some id already equals the
        // qint32 maximum and no larger id is left to give.
        bool topTaken = false;
        for (const Package &package : qAsConst(catalogue.userPackages))
            topTaken = topTaken || package.id == std::numeric_limits<qint32>::max();
        fuzzRequire(before >= Resourses::maxUserPackages || topTaken, "a user package refused with room left");
    }
    return 0;
}
