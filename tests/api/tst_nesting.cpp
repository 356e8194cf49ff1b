#include "api/nesting.h"
#include "tests/support/apitest.h"
#include "tests/support/nestedsteps.h"

#include <QtTest>

using Reply = FakeDevice::Reply;

// The client counts its open waits, and refuses a request beyond the last level the
// program needs: unsent, without a box, like a refused connection.
class TestNesting : public QObject
{
    Q_OBJECT

private slots:
    void requestBeyondCapFailsUnsent_data();
    void requestBeyondCapFailsUnsent();
};

void TestNesting::requestBeyondCapFailsUnsent_data()
{
    QTest::addColumn<QString>("method");
    QTest::newRow("get") << "get";
    QTest::newRow("post") << "post";
    QTest::newRow("post with a reader") << "reader";
}

void TestNesting::requestBeyondCapFailsUnsent()
{
    QFETCH(QString, method);
    apitest::DeviceFixture f;
    const QString path = QStringLiteral("/slow");
    const QString url = f.device.baseUrl() + path;
    Reply held = Reply::json(QByteArray(R"({"v": 1})"));
    held.held = true;
    f.device.setReply("GET", path, held);
    f.device.setReply("POST", path, held);

    QList<int> waitsSeen;
    int answered = 0;
    QJsonObject beyond;
    bool readerResult = true;
    QList<std::function<void()>> steps;
    for (int i = 0; i < nesting::kRequestCap; ++i) {
        steps.append([&] {
            waitsSeen.append(nesting::openWaits());
            if (f.client.get(url).value("v").toInt() == 1)
                ++answered;
        });
    }
    steps.append([&] {
        waitsSeen.append(nesting::openWaits());
        if (method == QLatin1String("get"))
            beyond = f.client.get(url);
        else if (method == QLatin1String("post"))
            beyond = f.client.post(url, QJsonObject{{"a", 1}});
        else
            readerResult = f.client.postWithReader(url, QJsonObject{{"a", 1}},
                                                   [](QByteArray &) { return true; });
        QTest::qWait(50);
        f.device.setReply("GET", path, Reply::json(QByteArray(R"({"v": 1})")));
        f.device.releaseHeld();
    });
    const std::shared_ptr<int> ran = startNested(steps);
    QTRY_VERIFY_WITH_TIMEOUT(*ran == steps.size() && nesting::openWaits() == 0, 20000);

    QList<int> expected;
    for (int i = 0; i <= nesting::kRequestCap; ++i)
        expected.append(i);
    QCOMPARE(waitsSeen, expected);
    // Every request below the cap went out (Qt sends a few at a time to one host); the
    // one beyond it did not.
    QCOMPARE(int(f.device.requests().size()), nesting::kRequestCap);
    if (method == QLatin1String("reader")) {
        QVERIFY(!readerResult);
    } else {
        QCOMPARE(beyond.keys(), QStringList{"error"});
        QVERIFY(beyond.value("error").isString());
    }
    QVERIFY(f.boxes.boxes().isEmpty());
    QCOMPARE(answered, nesting::kRequestCap);

    // Unwound: requests go out again.
    QCOMPARE(f.client.get(url).value("v").toInt(), 1);
    QCOMPARE(f.device.count(path), nesting::kRequestCap + 1);
}

QTEST_MAIN(TestNesting)
#include "tst_nesting.moc"
