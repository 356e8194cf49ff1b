#include "app/apiform.h"

#include "app/utils.h"
#include "ui_apiform.h"

ApiForm::ApiForm(QDialog *parent)
    : QDialog(parent)
    , ui(new Ui::ApiForm)
{
    ui->setupUi(this);
    connect(ui->loginButton, &QPushButton::clicked, this, &ApiForm::onLoginClicked);
}

ApiForm::~ApiForm()
{
    delete ui;
}

void ApiForm::onLoginClicked()
{
    const QString address = ui->adres->text();
    const QString port = ui->port->text();
    // Taken verbatim: the operator may need any host form the device answers on.
    if (!address.isEmpty() && !port.isEmpty())
        utils::API_URL = QStringLiteral("http://%1:%2").arg(address).arg(port);
    accept();
}
