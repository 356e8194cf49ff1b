#include "app/mainwindow.h"

#include "api/httpclient.h"
#include "api/sensorservice.h"
#include "api/wire.h"
#include "app/utils.h"
#include "ui_mainwindow.h"
#include "views/settings/serverwidget.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMessageBox>
#include <QSaveFile>

namespace {
const QString kErrorTitle = QStringLiteral("Ошибка");
const QString kSuccessTitle = QStringLiteral("Успех");
const QString kFileFilter = QStringLiteral("JSON файлы (*.json);;Все файлы (*)");

// The whole settings document as the device serves it, for export and import.
QString settingsUrl()
{
    return utils::API_URL + wire::settingsDoc::kPath;
}
} // namespace

void MainWindow::SetupSettingsTab()
{
    // Rows keep their height and gather at the top of the list however few there are.
    ui->scrollAreaServersLayout->setAlignment(Qt::AlignTop);

    settings = sensorService->getSettings();
    showSettings();

    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &MainWindow::onCurrentTabChanged);

    connect(ui->serverButtonSettings, &QPushButton::clicked, this,
            &MainWindow::onServerButtonSettings);
    connect(ui->saveButtonSettings, &QPushButton::clicked, this, &MainWindow::onSaveButtonSettings);
    connect(ui->cancelButtonSettings, &QPushButton::clicked, this,
            &MainWindow::onCancelButtonSettings);
    connect(ui->importButtonSettings, &QPushButton::clicked, this,
            &MainWindow::onImportButtonSettings);
    connect(ui->exportButtonSettings, &QPushButton::clicked, this,
            &MainWindow::onExportButtonSettings);
}

void MainWindow::onCurrentTabChanged(int index)
{
    if (index == ui->tabWidget->indexOf(ui->settingsTab))
        settings = sensorService->getSettings();
}

void MainWindow::showSettings()
{
    ui->serialLineEdit->setText(settings.serial);
    ui->factoryLineEdit->setText(settings.factory);
    ui->exhuyantLineEdit->setText(settings.exhuyant);
    ui->fleetLineEdit->setText(settings.fleet);
    ui->sideLineEdit->setText(settings.side);
    ui->gosNumberLineEdit->setText(settings.gosNumber);
    ui->factoryNumberLineEdit->setText(settings.factoryNumber);
    ui->groupLineEdit->setText(settings.group);
    ui->adresLineEdit->setText(settings.adres);
    ui->userNameLineEdit->setText(settings.userName);
    ui->userPasswordLineEdit->setText(settings.userPassword);
    ui->vigilSerialLineEdit->setText(settings.vigilSerial);

    while (QLayoutItem *item = ui->scrollAreaServersLayout->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            // Out of the layout it would still paint over the new rows until deleted.
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    for (const auto &server : std::as_const(settings.servers))
        addServerRow(server.first, server.second.toInt(nullptr, 10));
}

void MainWindow::addServerRow(const QString &domain, int port)
{
    auto *row = new ServerWidget(domain, port, this);
    connect(row, &ServerWidget::removeWidget, this, [](ServerWidget *w) { w->deleteLater(); });
    ui->scrollAreaServersLayout->addWidget(row);
}

void MainWindow::onServerButtonSettings()
{
    addServerRow(QString(), 0);
}

void MainWindow::onSaveButtonSettings()
{
    const reentry::BusyScope action = settingsActionBusy.tryEnter();
    if (!action)
        return;

    settings.serial = ui->serialLineEdit->text();
    settings.factory = ui->factoryLineEdit->text();
    settings.exhuyant = ui->exhuyantLineEdit->text();
    settings.fleet = ui->fleetLineEdit->text();
    settings.side = ui->sideLineEdit->text();
    settings.gosNumber = ui->gosNumberLineEdit->text();
    settings.factoryNumber = ui->factoryNumberLineEdit->text();
    settings.group = ui->groupLineEdit->text();
    settings.adres = ui->adresLineEdit->text();
    settings.userName = ui->userNameLineEdit->text();
    settings.userPassword = ui->userPasswordLineEdit->text();
    settings.vigilSerial = ui->vigilSerialLineEdit->text();

    // Rows are read before any request: once a request waits, the operator can remove
    // or rebuild them. A removed row lingers in the layout until the event loop deletes it.
    settings.servers.clear();
    QLayout *rows = ui->scrollAreaServersLayout;
    for (int i = 0; i < rows->count(); ++i) {
        const auto *row = qobject_cast<ServerWidget *>(rows->itemAt(i)->widget());
        if (row && !row->deleted)
            settings.servers.append(qMakePair(row->getDomain(), row->getPort()));
    }

    // A copy: a tab switch or a cancel during the read replaces `settings`, and the write
    // must still carry what was on the form when the operator pressed the button.
    const Settings edited = settings;
    sensorService->updateSettings(edited);
    reloadSettings();
}

void MainWindow::onCancelButtonSettings()
{
    const reentry::BusyScope action = settingsActionBusy.tryEnter();
    if (!action)
        return;
    reloadSettings();
}

void MainWindow::reloadSettings()
{
    settings = sensorService->getSettings();
    showSettings();
}

void MainWindow::onImportButtonSettings()
{
    const reentry::BusyScope action = settingsActionBusy.tryEnter();
    if (!action)
        return;

    const QString fileName = QFileDialog::getOpenFileName(
        this, QStringLiteral("Открыть файл настроек"), QDir::homePath(), kFileFilter);
    if (fileName.isEmpty())
        return;

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QMessageBox::critical(this, kErrorTitle,
                              QStringLiteral("Не удалось открыть файл настроек."));
        return;
    }
    const QByteArray content = file.readAll();
    file.close();

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        QMessageBox::critical(this, kErrorTitle,
                              QStringLiteral("Файл содержит некорректный JSON: ") +
                                  parseError.errorString());
        return;
    }
    if (!document.isObject()) {
        QMessageBox::critical(this, kErrorTitle,
                              QStringLiteral("Файл настроек должен содержать JSON-объект."));
        return;
    }

    // Sent as it is: the file is a whole device document, not merged with the current one.
    const QJsonObject reply = httpClient->postWrite(settingsUrl(), document.object());
    if (reply.isEmpty() || reply.contains(wire::kError))
        QMessageBox::critical(this, kErrorTitle,
                              QStringLiteral("Не удалось отправить настройки на сервер."));
    else
        QMessageBox::information(this, kSuccessTitle,
                                 QStringLiteral("Настройки успешно импортированы."));
    reloadSettings();
}

void MainWindow::onExportButtonSettings()
{
    const reentry::BusyScope action = settingsActionBusy.tryEnter();
    if (!action)
        return;

    const QJsonObject document = httpClient->get(settingsUrl());
    if (document.isEmpty() || document.contains(wire::kError)) {
        QMessageBox::warning(this, kErrorTitle,
                             QStringLiteral("Не удалось получить настройки с сервера."));
        return;
    }

    const QString fileName = QFileDialog::getSaveFileName(
        this, QStringLiteral("Сохранить файл настроек"),
        QDir::homePath() + QStringLiteral("/settings.json"), kFileFilter);
    if (fileName.isEmpty())
        return;

    const QString failed = QStringLiteral("Не удалось сохранить настройки в файл.");
    // The document carries the Vigil database password in clear text, so the file is for
    // its owner only, also when it replaces an existing file with wider permissions. The
    // new content goes to a temporary file that is restricted before anything is written
    // and then renamed over the target, so a failure leaves the old file as it was. In a
    // directory without write access an existing file is rewritten in place instead, and
    // only if it can be restricted first.
    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        QMessageBox::critical(this, kErrorTitle, failed);
        return;
    }
    file.write(QJsonDocument(document).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        QMessageBox::critical(this, kErrorTitle, failed);
        return;
    }
    QMessageBox::information(this, kSuccessTitle,
                             QStringLiteral("Настройки успешно сохранены в файл."));
}
