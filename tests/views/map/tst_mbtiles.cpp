// Reading map tiles from an MBTiles file: the TMS row order, missing tiles, views deeper
// than the file, JPEG tiles, files that cannot serve tiles, and the file left as it was.
#include "tests/support/mbtilesfile.h"
#include "views/map/mbtiles.h"
#include "views/map/tilesource.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// Qt Test runs initTestCase once before the other slots, and feeds every row that a _data slot
// adds to the slot of the same name, so each row of readTile, unusableFile and the rest is a
// separate run of its slot.
class TestMbTiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readTile_data();
    void readTile();
    void unusableFile_data();
    void unusableFile();
    void attribution_data();
    void attribution();
    void fileLeftAsItWas_data();
    void fileLeftAsItWas();
    void providerServesTiles();
    void providerSizesAndBounds_data();
    void providerSizesAndBounds();

private:
    // Owns every file the slots write except those of fileLeftAsItWas, and removes them when the
    // test object is destroyed.
    QTemporaryDir dir;
    // The shared file that initTestCase builds; readTile and providerServesTiles read it.
    QString path;
};

using Metadata = QMap<QString, QString>;

namespace {

// Tiles of the test file, by colour.
const QColor kWorld(10, 20, 30);
const QColor kNorthWest(200, 0, 0);
const QColor kNorthEast(0, 200, 0);
const QColor kSouthWest(0, 0, 200);
const QColor kSouthEast(200, 200, 0);
const QColor kUpper(250, 120, 0);
const QColor kLower(0, 120, 250);
// Stored as a JPEG tile, so its decoded pixels are compared with a tolerance and not exactly.
const QColor kJpeg(90, 160, 60);

// Moscow at zoom 15 and 18: a tile and the one below it.
constexpr int kX15 = 19816;
// kY15 and kY15 + 1 are vertically adjacent rows, so the file holds two tiles stacked one above
// the other at zoom 15.
constexpr int kY15 = 10240;
// At zoom 18 the file holds this tile, split in quarters, and the solid tile in row kY18 + 1 below
// it.
constexpr int kX18 = 158530;
constexpr int kY18 = 81925;
// The file's deepest zoom holds one tile split in four colours.
constexpr int kMaxZoom = 18;

// Compares red, green and blue separately, each within the tolerance, and ignores alpha, so a
// tolerance of 0 demands the exact colour.
bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

// Returns an empty array when the file cannot be opened.
QByteArray sha(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Includes hidden and system entries, so any file a reader leaves beside the database shows up in
// the listing.
QStringList listing(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                               QDir::System);
}

} // namespace

// Writes the shared file once for all rows; the tiles go in with tmsRow rows while readers ask
// with top-down y, so a reader that skipped the conversion would swap the north and south tiles at
// zoom 1.
void TestMbTiles::initTestCase()
{
    QVERIFY(dir.isValid());
    path = dir.filePath(QStringLiteral("area.mbtiles"));
    using mbtilesfile::tmsRow;
    const QList<mbtilesfile::Tile> tiles{
        {0, 0, 0, mbtilesfile::solid(kWorld)},
        {1, 0, tmsRow(1, 0), mbtilesfile::solid(kNorthWest)},
        {1, 1, tmsRow(1, 0), mbtilesfile::solid(kNorthEast)},
        {1, 0, tmsRow(1, 1), mbtilesfile::solid(kSouthWest)},
        {1, 1, tmsRow(1, 1), mbtilesfile::solid(kSouthEast)},
        {2, 1, tmsRow(2, 1), mbtilesfile::solid(kJpeg, "JPEG")},
        {15, kX15, tmsRow(15, kY15), mbtilesfile::solid(kUpper)},
        {15, kX15, tmsRow(15, kY15 + 1), mbtilesfile::solid(kLower)},
        {kMaxZoom, kX18, tmsRow(kMaxZoom, kY18),
         mbtilesfile::quarters(kNorthWest, kNorthEast, kSouthWest, kSouthEast)},
        {kMaxZoom, kX18, tmsRow(kMaxZoom, kY18 + 1), mbtilesfile::solid(kLower)},
    };
    // A failure here aborts the whole test case, because every later slot depends on this file.
    QVERIFY(mbtilesfile::write(path, tiles));
}

void TestMbTiles::readTile_data()
{
    QTest::addColumn<int>("z");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QColor>("colour"); // invalid: no tile
    QTest::addColumn<int>("tolerance");

    QTest::newRow("zoom 0") << 0 << 0 << 0 << kWorld << 0;
    QTest::newRow("zoom 1, top left") << 1 << 0 << 0 << kNorthWest << 0;
    QTest::newRow("zoom 1, top right") << 1 << 1 << 0 << kNorthEast << 0;
    QTest::newRow("zoom 1, bottom left") << 1 << 0 << 1 << kSouthWest << 0;
    QTest::newRow("zoom 1, bottom right") << 1 << 1 << 1 << kSouthEast << 0;
    QTest::newRow("zoom 15, upper") << 15 << kX15 << kY15 << kUpper << 0;
    QTest::newRow("zoom 15, lower") << 15 << kX15 << kY15 + 1 << kLower << 0;
    QTest::newRow("zoom 18, lower") << 18 << kX18 << kY18 + 1 << kLower << 0;
    // The column to the right of the zoom 15 pair has no tile in the file.
    QTest::newRow("missing tile") << 15 << kX15 + 1 << kY15 << QColor() << 0;
    // Zoom 3 is inside the file's 0..18 range, so nothing is filled in from the zoom 1 tile above
    // it even though one exists; only views deeper than the deepest zoom borrow from an ancestor.
    QTest::newRow("missing zoom") << 3 << 0 << 0 << QColor() << 0;
    // At zoom 1 only columns 0 and 1 exist.
    QTest::newRow("outside the world") << 1 << 2 << 0 << QColor() << 0;
    // The tolerance of 6 absorbs the JPEG compression error in each channel.
    QTest::newRow("JPEG tile") << 2 << 1 << 1 << kJpeg << 6;
    // Deeper than the file: the part of its deepest tile that covers the view.
    QTest::newRow("one deeper, top left") << 19 << 2 * kX18 << 2 * kY18 << kNorthWest << 0;
    // At zoom 19 the parent at zoom 18 is x / 2 and y / 2; the low bits of x and y pick the
    // quarter, here x odd and y even for the top right.
    QTest::newRow("one deeper, top right") << 19 << 2 * kX18 + 1 << 2 * kY18 << kNorthEast << 0;
    QTest::newRow("one deeper, bottom left") << 19 << 2 * kX18 << 2 * kY18 + 1 << kSouthWest << 0;
    QTest::newRow("one deeper, bottom right")
        << 19 << 2 * kX18 + 1 << 2 * kY18 + 1 << kSouthEast << 0;
    // Zoom 21 is three below 18, so the tile is an 8 × 8 grid cell of the zoom 18 tile; offsets 5
    // and 7 are both at least 4, which is the bottom right quarter, kSouthEast.
    QTest::newRow("three deeper, in the bottom right")
        << 21 << 8 * kX18 + 5 << 8 * kY18 + 7 << kSouthEast << 0;
    // Offsets 7 and 2: right half by x, top half by y, so kNorthEast.
    QTest::newRow("three deeper, in the top right")
        << 21 << 8 * kX18 + 7 << 8 * kY18 + 2 << kNorthEast << 0;
    // Dividing y by 4 gives kY18 + 1, the solid kLower tile below the quartered one.
    QTest::newRow("deeper, below the file's tile") << 20 << 4 * kX18 << 4 * (kY18 + 1) + 3
                                                   << kLower << 0;
    // The zoom 18 ancestor of 0,0 is not in the file, so the result is no tile rather than an
    // error.
    QTest::newRow("deeper, where the file has nothing") << 19 << 0 << 0 << QColor() << 0;
}

void TestMbTiles::readTile()
{
    QFETCH(int, z);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QColor, colour);
    QFETCH(int, tolerance);

    // Inspected on every row; the zoom range must be 0 to 18 for the deeper-than-file rows to
    // hold.
    const mbtiles::Info info = mbtiles::inspect(path);
    QVERIFY2(info.failure.isEmpty(), qPrintable(info.failure));
    QCOMPARE(info.minZoom, 0);
    QCOMPARE(info.maxZoom, kMaxZoom);

    // The file's deepest zoom is passed in so that read knows when a view must be served from an
    // ancestor tile.
    const mbtiles::Tile tile = mbtiles::read(path, info.maxZoom, z, x, y);
    // A missing tile is not a failure: failure stays empty while the image is null.
    QVERIFY2(tile.failure.isEmpty(), qPrintable(tile.failure));
    if (!colour.isValid()) {
        QVERIFY(tile.image.isNull());
        return;
    }
    QVERIFY(!tile.image.isNull());
    // Views deeper than the file are also served at 256 × 256, the zoom 18 part scaled back up.
    QCOMPARE(tile.image.size(), QSize(256, 256));
    // Every corner and the middle: a scaled-up part has no seam of its neighbours.
    for (const QPoint &p : {QPoint(0, 0), QPoint(255, 0), QPoint(0, 255), QPoint(255, 255),
                            QPoint(128, 128)}) {
        const QColor seen = tile.image.pixelColor(p);
        QVERIFY2(near(seen, colour, tolerance),
                 qPrintable(QStringLiteral("%1,%2: %3, expected %4")
                                .arg(p.x())
                                .arg(p.y())
                                .arg(seen.name(), colour.name())));
    }
}

void TestMbTiles::unusableFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // written as it is unless it is "tiles:…"
    QTest::addColumn<QString>("reason");

    // Each reason is part of the Russian message the user sees; the test checks that it is
    // contained in the failure, not equal to it.
    QTest::newRow("not SQLite") << "text.mbtiles" << QByteArray("just some text, not a database\n")
                                << "не является базой SQLite";
    QTest::newRow("PNG named .mbtiles") << "image.mbtiles" << mbtilesfile::solid(Qt::red)
                                        << "не является базой SQLite";
    // Starts with the 16-byte SQLite header string, so only the content after it is filler.
    QTest::newRow("damaged database") << "damaged.mbtiles"
                                      << QByteArray("SQLite format 3\0", 16) + QByteArray(200, 'x')
                                      << "не читается как база SQLite";
    QTest::newRow("empty file") << "empty.mbtiles" << QByteArray() << "пуст";
    // The "-" content writes nothing, so this path stays absent.
    QTest::newRow("path that does not exist") << "nowhere/missing.mbtiles" << QByteArray("-")
                                              << "не найден";
    // The "dir" content makes a directory with the .mbtiles name.
    QTest::newRow("directory") << "folder.mbtiles" << QByteArray("dir") << "это не файл";
    QTest::newRow("no tiles table") << "notiles.mbtiles" << QByteArray("tiles:none")
                                    << "нет таблицы плиток tiles";
    QTest::newRow("tiles table empty") << "nothing.mbtiles" << QByteArray("tiles:empty")
                                       << "нет ни одной плитки";
    QTest::newRow("vector tiles") << "vector.mbtiles" << QByteArray("tiles:pbf")
                                  << "не PNG и не JPEG (сжатые данные";
    // The tile bytes begin with a WebP container while the metadata says png, so the format is
    // judged from the tile data.
    QTest::newRow("WebP tiles") << "webp.mbtiles" << QByteArray("tiles:webp")
                                << "не PNG и не JPEG (WebP)";
}

void TestMbTiles::unusableFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString file = dir.filePath(name);
    // The content column selects how the file is made: the sentinels below build a database or a
    // directory, "-" makes nothing, and anything else is written as raw bytes.
    if (content == "dir") {
        QVERIFY(QDir().mkpath(file));
    } else if (content == "tiles:none") {
        mbtilesfile::Options options;
        options.tilesTable = false;
        QVERIFY(mbtilesfile::write(file, {}, options));
    } else if (content == "tiles:empty") {
        QVERIFY(mbtilesfile::write(file, {}));
    } else if (content == "tiles:pbf") {
        mbtilesfile::Options options;
        options.metadata.insert(QStringLiteral("format"), QStringLiteral("pbf"));
        QVERIFY(mbtilesfile::write(file, {{0, 0, 0, QByteArray("\x1f\x8b\x08\x00 vector", 11)}},
                                   options));
    } else if (content == "tiles:webp") {
        // The metadata does not decide: it claims PNG here.
        mbtilesfile::Options options;
        options.metadata.insert(QStringLiteral("format"), QStringLiteral("png"));
        QVERIFY(mbtilesfile::write(file, {{0, 0, 0, QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16)}},
                                   options));
    } else if (content != "-") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Taken after the file exists, so the later comparison only catches entries that inspect or
    // fromText create.
    const QStringList before = listing(dir.path());

    const mbtiles::Info info = mbtiles::inspect(file);
    QVERIFY2(info.failure.contains(reason), qPrintable(info.failure));
    // The message names the file in native separators, so the user can tell which path is meant.
    QVERIFY2(info.failure.contains(QDir::toNativeSeparators(file)), qPrintable(info.failure));

    // As the console's tile source: no tiles at all, and the reason for the map's note.
    const TileSource source = TileSource::fromText(file);
    // A broken file still yields an MbTilesFile source, carrying the same failure as inspect and
    // an empty URL template, so the map shows nothing and the note explains why.
    QCOMPARE(source.kind, TileSource::Kind::MbTilesFile);
    QCOMPARE(source.failure, info.failure);
    QVERIFY(source.urlTemplate.isEmpty());
    QCOMPARE(listing(dir.path()), before);
}

void TestMbTiles::attribution_data()
{
    QTest::addColumn<Metadata>("metadata");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << Metadata{} << QString();
    QTest::newRow("other metadata only")
        << Metadata{{"name", "Москва"}, {"format", "jpg"}} << QString();
    QTest::newRow("plain") << Metadata{{"attribution", "© Депо №3"}}
                           << QStringLiteral("© Депо №3");
    // The HTML row expects tags stripped and the &copy; entity turned into the © sign.
    QTest::newRow("HTML link") << Metadata{
        {"attribution", "<a href=\"https://www.openstreetmap.org/copyright\">&copy; "
                        "OpenStreetMap</a> contributors"}}
                               << QStringLiteral("© OpenStreetMap contributors");
}

void TestMbTiles::attribution()
{
    QFETCH(Metadata, metadata);
    QFETCH(QString, expected);
    const QString file = dir.filePath(QStringLiteral("credits.mbtiles"));
    mbtilesfile::Options options;
    options.metadata = metadata;
    QVERIFY(mbtilesfile::write(file, {{0, 0, 0, mbtilesfile::solid(kWorld)}}, options));
    const TileSource source = TileSource::fromText(file);
    QVERIFY2(source.failure.isEmpty(), qPrintable(source.failure));
    QCOMPARE(source.attribution, expected);
    // A usable file is served through the scene's "mbtiles" image provider by z/x/y.
    QCOMPARE(source.urlTemplate, QStringLiteral("image://mbtiles/{z}/{x}/{y}"));
}

void TestMbTiles::fileLeftAsItWas_data()
{
    QTest::addColumn<bool>("wal");
    QTest::newRow("rollback journal") << false;
    // A reader that is not told the file is immutable makes a WAL index and log beside it.
    QTest::newRow("write-ahead log") << true;
}

void TestMbTiles::fileLeftAsItWas()
{
    QFETCH(bool, wal);
    // A directory of its own, so the listing holds only this file and anything reading adds beside
    // it.
    QTemporaryDir own;
    QVERIFY(own.isValid());
    // The name has a space and Cyrillic letters, so the path must reach SQLite unmangled.
    const QString file = own.filePath(QStringLiteral("только чтение.mbtiles"));
    mbtilesfile::Options options;
    options.wal = wal;
    options.metadata.insert(QStringLiteral("attribution"), QStringLiteral("© Тест"));
    QVERIFY(mbtilesfile::write(file, {{1, 0, mbtilesfile::tmsRow(1, 0), mbtilesfile::solid(kLower)},
                                      {1, 1, mbtilesfile::tmsRow(1, 1), mbtilesfile::solid(kUpper)}},
                               options));
    // The writer leaves no journal or log beside the file, so any extra entry later comes from
    // reading.
    QCOMPARE(listing(own.path()), QStringList{QStringLiteral("только чтение.mbtiles")});
    const QByteArray hash = sha(file);
    const QDateTime modified = QFileInfo(file).lastModified();

    const TileSource source = TileSource::fromText(file);
    QVERIFY2(source.failure.isEmpty(), qPrintable(source.failure));
    // Reads from this thread and from another, as the scene's loader does.
    int found = 0;
    // Reads (0,0) and (1,1) at zoom 1 in turn, both stored tiles, so all 8 succeed.
    for (int i = 0; i < 8; ++i)
        found += !mbtiles::read(file, source.maxZoom, 1, i % 2, i % 2).image.isNull();
    // At zoom 3, tile i,i has the zoom 1 ancestor i / 4, i / 4, which is (0,0) for i below 4 and
    // (1,1) from 4 on, both in the file, so all 8 are found.
    QThread *reader = QThread::create([&] {
        for (int i = 0; i < 8; ++i)
            found += !mbtiles::read(file, source.maxZoom, 3, i, i).image.isNull();
    });
    reader->start();
    // The worker finishes or 30 seconds pass; only after it has stopped is the thread deleted and
    // found read.
    QVERIFY(reader->wait(30000));
    delete reader;
    QCOMPARE(found, 8 + 8); // zoom 3 is deeper than the file: scaled from zoom 1

    QCOMPARE(listing(own.path()), QStringList{QStringLiteral("только чтение.mbtiles")});
    // Content and modification time must both be unchanged, so reading may neither write to the
    // file nor touch it.
    QCOMPARE(sha(file), hash);
    QCOMPARE(QFileInfo(file).lastModified(), modified);
}

// The scene's image provider: "z/x/y" ids, and outcomes that reach the map's note.
void TestMbTiles::providerServesTiles()
{
    // The provider reports through TileSourceStatus about the current source, so the file is made
    // current first.
    tilesource::setCurrent(TileSource::fromText(path));
    QVERIFY(TileSourceStatus::instance()->unavailableReason().isEmpty());
    MbTilesImageProvider provider(path, kMaxZoom);
    // Tiles load asynchronously, away from the scene's thread.
    QCOMPARE(provider.imageType(), QQuickImageProvider::Image);
    QVERIFY(provider.flags() & QQmlImageProviderBase::ForceAsynchronousImageLoading);
    QSize size;
    const QImage upper = provider.requestImage(QStringLiteral("15/%1/%2").arg(kX15).arg(kY15),
                                               &size, QSize());
    QCOMPARE(size, QSize(256, 256));
    QCOMPARE(upper.pixelColor(10, 10), kUpper);
    // A tile missing from the file, a non-numeric x and an id without three parts all give a null
    // image.
    QVERIFY(provider.requestImage(QStringLiteral("15/0/0"), &size, QSize()).isNull());
    QVERIFY(provider.requestImage(QStringLiteral("15/x/0"), &size, QSize()).isNull());
    QVERIFY(provider.requestImage(QStringLiteral("1/0"), &size, QSize()).isNull());
    // Missing tiles are not a failure of the source.
    QVERIFY(TileSourceStatus::instance()->unavailableReason().isEmpty());

    // The file gone while the console runs: the map says so.
    const QString moved = path + QStringLiteral(".moved");
    QVERIFY(QFile::rename(path, moved));
    // The expected warning must be registered before the request that logs it, or Qt Test reports
    // it as unexpected.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^Подложка карты недоступна: файл плиток не открывается")));
    QVERIFY(provider.requestImage(QStringLiteral("1/0/0"), &size, QSize()).isNull());
    QVERIFY(TileSourceStatus::instance()->unavailableReason().contains(
        QStringLiteral("не открывается")));
    // With the file back, the next request succeeds and clears the reason, so the note does not
    // stay after the file returns.
    QVERIFY(QFile::rename(moved, path));
    QVERIFY(!provider.requestImage(QStringLiteral("1/0/0"), &size, QSize()).isNull());
    QVERIFY(TileSourceStatus::instance()->unavailableReason().isEmpty());
    // Restores the public server so later slots do not see this file as the current source.
    tilesource::setCurrent(TileSource::publicServer());
}

void TestMbTiles::providerSizesAndBounds_data()
{
    QTest::addColumn<QSize>("tile");      // the size the file holds the tile at
    QTest::addColumn<int>("zoom");        // the view's; the file holds zoom 1
    QTest::addColumn<QSize>("requested"); // what the scene asks for
    QTest::addColumn<QSize>("served");    // invalid: refused
    QTest::addColumn<QString>("reason");  // of the refusal
    QTest::newRow("as the scene draws it")
        << QSize(256, 256) << 1 << QSize(256, 256) << QSize(256, 256) << QString();
    QTest::newRow("a large tile, at the drawn size")
        << QSize(1024, 1024) << 1 << QSize(256, 256) << QSize(256, 256) << QString();
    QTest::newRow("a large tile, at a device pixel ratio of 2")
        << QSize(1024, 1024) << 1 << QSize(512, 512) << QSize(512, 512) << QString();
    QTest::newRow("one side asked")
        << QSize(1024, 1024) << 1 << QSize(300, 0) << QSize(300, 300) << QString();
    QTest::newRow("nothing asked: the scene's tile size")
        << QSize(1024, 1024) << 1 << QSize() << QSize(256, 256) << QString();
    // Zoom 4 is three below the file's zoom 1; id x 8 and y 0 divided by 8 give the stored tile
    // 1,0.
    QTest::newRow("a large tile, deeper than the file")
        << QSize(1024, 1024) << 4 << QSize(256, 256) << QSize(256, 256) << QString();
    QTest::newRow("a small tile is not scaled up")
        << QSize(256, 256) << 1 << QSize(512, 512) << QSize(256, 256) << QString();
    // The 2048 tile asked at 100000 is expected at 1024.
    QTest::newRow("an absurd size asked")
        << QSize(2048, 2048) << 1 << QSize(100000, 100000) << QSize(1024, 1024) << QString();
    QTest::newRow("an image beyond the bound")
        << QSize(4097, 8) << 1 << QSize(256, 256) << QSize() << QStringLiteral("4097×8 пикселей");
    QTest::newRow("a blob beyond the bound")
        << QSize(0, 0) << 1 << QSize(256, 256) << QSize() << QStringLiteral("4194305 байт");
}

// The provider serves a tile at the size the scene asks for, whatever size the file holds
// it at, and refuses what no map tile is: the map's note says why.
void TestMbTiles::providerSizesAndBounds()
{
    QFETCH(QSize, tile);
    QFETCH(int, zoom);
    QFETCH(QSize, requested);
    QFETCH(QSize, served);
    QFETCH(QString, reason);

    QByteArray data;
    // QSize(0, 0) is empty, so that row writes oversized bytes instead of an image.
    if (tile.isEmpty()) {
        // A PNG signature, then more bytes than any tile has.
        data = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(4 * 1024 * 1024 + 1 - 8, '\0');
    } else {
        QImage image(tile, QImage::Format_RGB32);
        image.fill(kNorthEast);
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(image.save(&buffer, "PNG"));
    }
    const QString file = dir.filePath(QStringLiteral("sizes.mbtiles"));
    // The only tile is 1,1 at zoom 1, stored under its TMS row.
    QVERIFY(mbtilesfile::write(file, {{1, 1, mbtilesfile::tmsRow(1, 0), data}}));
    tilesource::setCurrent(TileSource::fromText(file));
    MbTilesImageProvider provider(file, 1);

    // The column is 1 shifted by the depth below zoom 1, so every row lands on the stored tile or
    // a descendant of it: zoom 1 gives x 1, zoom 4 gives x 8.
    const int depth = zoom - 1;
    const QString id = QStringLiteral("%1/%2/0").arg(zoom).arg(1 << depth);
    if (!served.isValid())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Подложка карты недоступна: .*") +
                                                QRegularExpression::escape(reason)));
    QSize size;
    const QImage image = provider.requestImage(id, &size, requested);
    const QString note = TileSourceStatus::instance()->unavailableReason();
    // Reset before the checks, since a failing QVERIFY returns from the slot and would otherwise
    // leave this file current.
    tilesource::setCurrent(TileSource::publicServer());
    if (!served.isValid()) {
        QVERIFY(image.isNull());
        QVERIFY2(note.contains(QStringLiteral("слишком велика")) && note.contains(reason),
                 qPrintable(note));
        return;
    }
    QVERIFY(note.isEmpty());
    QCOMPARE(image.size(), served);
    QCOMPARE(size, served);
    // The middle pixel still has the fill colour after any scaling.
    QCOMPARE(image.pixelColor(served.width() / 2, served.height() / 2), kNorthEast);
}

// Runs the tests under a QCoreApplication, with no GUI application.
QTEST_GUILESS_MAIN(TestMbTiles)
#include "tst_mbtiles.moc"
