#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

// One row of the device's server list: an editable domain, an editable port and a remove
// button. The row never deletes itself; its owner does, on removeWidget.
class ServerWidget : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerWidget)

public:
    ServerWidget(const QString &domain, int port, QWidget *parent);

    QString getDomain() const;
    // Kept as typed: the settings record holds ports as text and converts on save.
    QString getPort() const;

    // Set by the remove button and never cleared. The row stays in its layout until the
    // event loop deletes it, so a save running meanwhile must skip it.
    bool deleted = false;

signals:
    void removeWidget(ServerWidget *widget);

private:
    QLineEdit *domainLineEdit = nullptr;
    QLineEdit *portLineEdit = nullptr;
    QPushButton *removeButton = nullptr;
};
