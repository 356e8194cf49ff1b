/*
 * Tests the address dialog against the shared base URL in utils::API_URL: that it starts at
 * loopback, how the form is laid out, what the login button writes there, and that Escape writes
 * nothing. Because every test reads and writes this one global, the login cases set it before
 * building the form and put loopback back afterwards.
 */
#include "app/apiform.h"
#include "app/utils.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class TestApiForm : public QObject
{
    Q_OBJECT

private slots:
    void initialBaseUrlIsLoopback();
    void form();
    void login_data();
    void login();
    void escapeKeepsLoopback();
};

static const QString kLoopback = QStringLiteral("http://127.0.0.1:8080");

void TestApiForm::initialBaseUrlIsLoopback()
{
    // Runs before any slot writes the global, so it sees the starting value.
    QCOMPARE(utils::API_URL, kLoopback);
}

void TestApiForm::form()
{
    ApiForm form;
    QCOMPARE(form.objectName(), QStringLiteral("ApiForm"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(form.minimumSize(), QSize(800, 400));
    QCOMPARE(form.maximumSize(), QSize(800, 400));
    auto *adres = form.findChild<QLineEdit *>("adres");
    auto *port = form.findChild<QLineEdit *>("port");
    auto *login = form.findChild<QPushButton *>("loginButton");
    QVERIFY(adres && port && login);
    QVERIFY(adres->text().isEmpty() && port->text().isEmpty());
    // Empty fields keep the loopback address: the fields say which one.
    QCOMPARE(adres->placeholderText(), QStringLiteral("127.0.0.1"));
    QCOMPARE(port->placeholderText(), QStringLiteral("8080"));
    // With no validator, any text, including blanks or a typed scheme, reaches the URL unchanged,
    // which the login rows rely on.
    QVERIFY(adres->validator() == nullptr && port->validator() == nullptr);
    QCOMPARE(login->text(), QStringLiteral("Войти в приложение"));
    QVERIFY(form.styleSheet().contains(":/visual/res/svg/tarn-wing.svg"));
    // The logo the form points at is compiled in.
    QVERIFY(QFile::exists(":/visual/res/svg/tarn-wing.svg"));
}

void TestApiForm::login_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("after");

    QTest::newRow("address and port") << kLoopback << "10.0.0.5" << "5000"
                                      << "http://10.0.0.5:5000";
    QTest::newRow("scheme typed doubles") << kLoopback << "http://dev" << "80"
                                          << "http://http://dev:80";
    // Fields are not trimmed, so spaces go into the URL as typed, and a lone space counts as
    // filled.
    QTest::newRow("blanks kept") << kLoopback << " host " << " 1 " << "http:// host : 1 ";
    QTest::newRow("blank-only fields count") << kLoopback << " " << " " << "http:// : ";
    QTest::newRow("host name") << kLoopback << "device.local" << "8080"
                               << "http://device.local:8080";
    // If either field is empty the URL stays as it was, whatever the other field holds.
    QTest::newRow("empty port keeps value") << kLoopback << "10.0.0.5" << "" << kLoopback;
    QTest::newRow("empty address keeps value") << kLoopback << "" << "5000" << kLoopback;
    QTest::newRow("both empty keep earlier value") << "http://10.1.1.1:1" << "" << ""
                                                   << "http://10.1.1.1:1";
}

void TestApiForm::login()
{
    QFETCH(QString, before);
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, after);

    utils::API_URL = before;
    ApiForm form;
    // The form is shown so that isVisible afterwards shows whether the click closed it.
    form.show();
    form.findChild<QLineEdit *>("adres")->setText(address);
    form.findChild<QLineEdit *>("port")->setText(port);
    QTest::mouseClick(form.findChild<QPushButton *>("loginButton"), Qt::LeftButton);
    QCOMPARE(utils::API_URL, after);
    // The button closes the dialog in every case.
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));
    utils::API_URL = kLoopback;
}

void TestApiForm::escapeKeepsLoopback()
{
    utils::API_URL = kLoopback;
    ApiForm form;
    // exec blocks in its own loop, so the typing and the Escape are queued to run inside it after
    // 50 ms.
    QTimer::singleShot(50, &form, [&form] {
        form.findChild<QLineEdit *>("adres")->setText("10.0.0.9");
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    form.exec();
    // Escape rejects the dialog, so the typed address never reaches the URL.
    QCOMPARE(utils::API_URL, kLoopback);
}

QTEST_MAIN(TestApiForm)
#include "tst_apiform.moc"
