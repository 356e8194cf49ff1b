#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The part of the device settings document the console edits: the vehicle's
// identification ("SYSTEM"), the Vigil connection and the server list ("HOSTS").
class Settings
{
public:
    QString serial;                         // "VIN"
    QString factory;                        // "MANUFACTURER"
    QString exhuyant;                       // "OPERATOR"
    QString fleet;                          // "TP"
    QString side;                           // "REG_NUMBER"
    QString gosNumber;                      // "GOS_NUMBER"
    QString factoryNumber;                  // "FACTORTY_NUMBER"
    QString group;                          // "GROUP"
    QString adres;                          // Vigil "IP"
    QString userName;                       // Vigil "DB_USER"
    QString userPassword;                   // Vigil "DB_PASSWORD"
    QString vigilSerial;                    // Vigil "SERIAL"
    QList<QPair<QString, QString>> servers; // (domain, port as text), in list order
};
