/*
 * Builds one server row from a domain and a port: two fixed-size line edits and an icon button in
 * a margin-free horizontal layout, styled by a single sheet set on the row. The getters read back
 * whatever is typed, and the remove button marks the row deleted and hands it to its owner.
 */
#include "views/settings/serverwidget.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>

namespace {
// One sheet for the whole row: a list of many rows polishes once per row, not per child.
const QString kRowStyle = QStringLiteral("QLineEdit {"
                                         " border: 2px solid #DCD174;"
                                         " font-family: Inter;"
                                         " font-size: 15px;"
                                         " font-weight: 400;"
                                         " line-height: 31.47px;"
                                         " text-align: left;"
                                         " background-color: #00000000;"
                                         " color: #13385F;"
                                         "}"
                                         "QPushButton#removeButton {"
                                         " border: none;"
                                         " background: transparent;"
                                         "}");
} // namespace

// The port arrives as a number and is shown as its decimal text; getPort returns the field's text
// unchanged, even after it is edited into something that is not a number.
ServerWidget::ServerWidget(const QString &domain, int port, QWidget *parent)
    : QWidget(parent)
    , domainLineEdit(new QLineEdit(domain, this))
    , portLineEdit(new QLineEdit(QString::number(port), this))
    , removeButton(new QPushButton(this))
{
    domainLineEdit->setObjectName(QStringLiteral("domainLineEdit"));
    domainLineEdit->setFixedSize(360, 35);

    portLineEdit->setObjectName(QStringLiteral("portLineEdit"));
    portLineEdit->setFixedSize(150, 35);

    // The row sheet's button rule matches this object name.
    removeButton->setObjectName(QStringLiteral("removeButton"));
    removeButton->setFixedSize(35, 35);
    removeButton->setIcon(QIcon(QStringLiteral(":/png/res/png/delete.png")));

    // Set once on the row rather than on each child.
    setStyleSheet(kRowStyle);

    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(domainLineEdit);
    layout->addWidget(portLineEdit);
    layout->addWidget(removeButton);

    connect(removeButton, &QPushButton::clicked, this, [this] {
        // Marked before the signal, so the owner's slot and any save that runs before the row is
        // deleted already see it as removed.
        deleted = true;
        emit removeWidget(this);
    });
}

QString ServerWidget::getDomain() const
{
    return domainLineEdit->text();
}

QString ServerWidget::getPort() const
{
    return portLineEdit->text();
}
